/*
 * Builds the exceptions with their UTF-16 messages, raises them for failed assertions and system
 * errors, and shows them to the user. Message and its UTF-8 form are made on demand in mutable
 * fields, so even const calls write to the object. To show an exception, ShowCurrentException
 * rethrows it to learn its type, ShowExceptionMessage picks name and text, and ShowClassAndMessage
 * passes them to the installed display or to standard error.
 */
#include "core/cxExceptions.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "core/SysObj.h"
#include "core/cvUTF8.h"
#include "winport/kernel32/kernel32.h"

namespace cv {

namespace {

// Guards the installed display while it is replaced or copied.
std::mutex displayLock;
TExceptionDisplay& Display() {
  static TExceptionDisplay display;
  return display;
}

std::u16string LineText(int line) {
  std::u16string out;
  std::string digits = std::to_string(line);
  for (char c : digits) out += static_cast<char16_t>(c);
  return out;
}

}  // namespace

// This is the address the constructor returns to, so for a derived class it can lie in that
// class's constructor.
Exception::Exception() : raiseAddress_(__builtin_return_address(0)) {}

Exception::Exception(std::u16string message)
    : message_(std::move(message)), raiseAddress_(__builtin_return_address(0)) {}

const std::u16string& Exception::Message() const {
  // Formed here because, while a base constructor runs, typeid still names the base class and not
  // the class being thrown.
  if (classMessage_) {
    message_ = u"Corvane Exception: \"" + ClassName() + u"\"";
    classMessage_ = false;
  }
  return message_;
}

void Exception::SetMessage(std::u16string message) {
  message_ = std::move(message);
  // Otherwise the next Message call would replace the given text with the class message.
  classMessage_ = false;
  utf8_.clear();
}

// The pointer refers to utf8_, so it holds only until the next what or SetMessage call or the end
// of the object. Forming the text can throw, which a noexcept function must not let out.
const char* Exception::what() const noexcept {
  try {
    utf8_ = Utf16ToUtf8(Message());
  } catch (...) {
    return "Corvane Exception";
  }
  return utf8_.c_str();
}

std::u16string Exception::ClassName() const { return ClassNameOf(typeid(*this)); }

void Exception::SetClassMessage() { classMessage_ = true; }

TCommonException::TCommonException() { SetClassMessage(); }

TCommonException::TCommonException(std::u16string message) : Exception(std::move(message)) {}

// The base is initialised first, so the message is composed before text and unitName are moved
// into the fields.
EAssertionFailed::EAssertionFailed(std::u16string text, std::u16string unitName, int line)
    : Exception(text + u" (" + unitName + u", line " + LineText(line) + u")"),
      text_(std::move(text)),
      unitName_(std::move(unitName)),
      line_(line) {}

EOSError::EOSError(uint32_t errorCode, std::u16string message)
    : Exception(std::move(message)), errorCode_(errorCode) {}

void AssertFailure(const std::u16string& text, const char16_t* unitName, int line) {
  throw EAssertionFailed(text, unitName, line);
}

std::u16string SysErrorText(uint32_t code) {
  char16_t buffer[512];
  // Inserts are ignored because no arguments are supplied for them. On failure n is 0 and the text
  // is empty.
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                           nullptr, code, 0, buffer, 512, nullptr);
  std::u16string text(buffer, n);
  while (!text.empty() && (text.back() <= u' ' || text.back() == u'.')) text.pop_back();
  return text;
}

void RaiseLastSystemError() {
  // Read first, since later calls could change the thread's last error.
  uint32_t code = GetLastError();
  std::u16string message = u"System Error.  Code: " + LineText(static_cast<int>(code)) + u".\r\n" + SysErrorText(code);
  throw EOSError(code, message);
}

std::exception_ptr CurrentExceptionObject() { return std::current_exception(); }

void* CurrentExceptionAddress() {
  std::exception_ptr current = std::current_exception();
  if (!current) return nullptr;
  try {
    std::rethrow_exception(current);
  } catch (const Exception& e) {
    return e.RaiseAddress();
  } catch (...) {
  }
  return nullptr;
}

void SetExceptionDisplay(TExceptionDisplay display) {
  std::lock_guard<std::mutex> guard(displayLock);
  Display() = std::move(display);
}

namespace {

void ShowClassAndMessage(const std::u16string& className, const std::u16string& message) {
  TExceptionDisplay display;
  {
    // Only the copy is made under the lock. The display runs after it is released, so it may
    // install another display without deadlocking.
    std::lock_guard<std::mutex> guard(displayLock);
    display = Display();
  }
  if (display) {
    display(className, message);
    return;
  }
  std::fprintf(stderr, "%s: %s\n", Utf16ToUtf8(className).c_str(), Utf16ToUtf8(message).c_str());
}

}  // namespace

void ShowExceptionMessage(const std::exception& exception, void*) {
  std::u16string className;
  std::u16string message;
  if (auto* e = dynamic_cast<const Exception*>(&exception)) {
    className = e->ClassName();
    message = e->Message();
  } else {
    className = ClassNameOf(typeid(exception));
    for (const char* p = exception.what(); *p; ++p) message += static_cast<char16_t>(static_cast<unsigned char>(*p));
  }
  ShowClassAndMessage(className, message);
}

void ShowCurrentException() {
  void* address = CurrentExceptionAddress();
  try {
    // Needs an exception in handling; outside a handler this statement ends the program through
    // std::terminate.
    throw;
  } catch (const std::exception& e) {
    ShowExceptionMessage(e, address);
  } catch (...) {
    ShowClassAndMessage(u"Exception", u"Unknown exception");
  }
}

}  // namespace cv
