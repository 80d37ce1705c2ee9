// The exception classes of the library and thin wrappers of the runtime's
// exception services: the runtime exception with its UTF-16 message, the
// common exception whose default message names its class, the assertion
// failure that names the source unit and line, and the system error.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace cv {

// The runtime's exception class: a UTF-16 message and the code address at
// which the exception object was made.
class Exception : public std::exception {
 public:
  Exception();
  explicit Exception(std::u16string message);

  // The message; for classes that take it from their name it is formed on
  // first use, when the dynamic class is known.
  const std::u16string& Message() const;
  void SetMessage(std::u16string message);
  const char* what() const noexcept override;
  void* RaiseAddress() const { return raiseAddress_; }
  // The class name without namespaces, as the leak report and messages show it.
  std::u16string ClassName() const;

 protected:
  // Makes the message "Corvane Exception: " and the class name in quotes.
  void SetClassMessage();

 private:
  mutable std::u16string message_;
  mutable std::string utf8_;
  mutable bool classMessage_ = false;
  void* raiseAddress_ = nullptr;
};

// Base of the library's own exceptions. Made without a text, its message is
// "Corvane Exception: " followed by the class name in double quotes.
class TCommonException : public Exception {
 public:
  TCommonException();
  explicit TCommonException(std::u16string message);
};

// A failed assertion: the text, then the source unit and the line.
class EAssertionFailed : public Exception {
 public:
  EAssertionFailed(std::u16string text, std::u16string unitName, int line);
  const std::u16string& Text() const { return text_; }
  const std::u16string& UnitName() const { return unitName_; }
  int Line() const { return line_; }

 private:
  std::u16string text_;
  std::u16string unitName_;
  int line_;
};

// The runtime's operating-system error, with the Windows error code.
class EOSError : public Exception {
 public:
  EOSError(uint32_t errorCode, std::u16string message);
  uint32_t ErrorCode() const { return errorCode_; }

 private:
  uint32_t errorCode_;
};

// Raises the assertion failure; used where a Part names the unit and line.
[[noreturn]] void AssertFailure(const std::u16string& text, const char16_t* unitName, int line);

// Asserts with the unit name and the current line of the caller.
#define CV_ASSERT(condition, text, unitName)                                \
  do {                                                                      \
    if (!(condition)) ::cv::AssertFailure((text), (unitName), __LINE__);    \
  } while (0)

[[noreturn]] void RaiseLastSystemError();
// The system's message text for an operating-system error code, trimmed.
std::u16string SysErrorText(uint32_t code);

// The exception being handled on this thread and the address at which it
// was made; nil outside a handler (or when the address is not known).
std::exception_ptr CurrentExceptionObject();
void* CurrentExceptionAddress();

// Shows an exception through the installed display (the player installs a
// message box); the default writes the class name and message to the
// standard error output.
using TExceptionDisplay = std::function<void(const std::u16string& className, const std::u16string& message)>;
void SetExceptionDisplay(TExceptionDisplay display);
void ShowExceptionMessage(const std::exception& exception, void* address);
// Inside a handler: shows the exception being handled, whatever its type
// (one that is no std::exception as "Exception" with "Unknown exception").
void ShowCurrentException();

}  // namespace cv
