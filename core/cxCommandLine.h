// The command line: split into tokens (blanks and control characters
// separate, double quotation marks group), and a hash list of switches,
// each with the tokens that follow it. The process's own command line is
// parsed once at start-up; the same parser serves other command texts.
#pragma once

#include <cstdint>
#include <string>

#include "core/cvHashLists.h"
#include "core/cvStrings.h"

namespace cv {

// One value of a switch.
class TCommandItem : public TRefObject {
 public:
  explicit TCommandItem(const std::u16string& text) : text_(text) {}
  const std::u16string& Text() const { return text_; }
  // The value as a 32-bit integer, or defaultValue.
  int32_t GetIntDef(int32_t defaultValue) const;

 private:
  std::u16string text_;
};

// One switch: its key is the name, its list holds its TCommandItem values in
// command-line order.
class TCommand : public TKeyItem {
 public:
  using TKeyItem::TKeyItem;
  int32_t GetCount() const { return Count(); }
  // nil outside 0 .. count - 1.
  TCommandItem* GetItem(int32_t index) const { return static_cast<TCommandItem*>(TList::GetItem(index)); }
};

// Switch names are compared exactly; the parser stores them lower-cased.
class TCommandsStorage : public THashList {
 public:
  static constexpr int32_t kBucketCount = 251;

  explicit TCommandsStorage(int32_t bucketCount = kBucketCount) : THashList(bucketCount) {}

  TKeyItem* NewKeyItem(THashItem* bucket, const std::u16string& key) override;
  // nil when the switch did not occur; no entry is made for it.
  TCommand* GetCommand(const std::u16string& name);

 protected:
  void Dispose() override;
};

void SplitCommandLine(const std::u16string& text, TStringList* tokens);
void ParseCommandLine(const std::u16string& text, TStringList* tokens, TCommandsStorage* storage);

// The process's data, built at start-up from the file-system service.
const std::u16string& ModuleFileName();
const std::u16string& CommandLineText();
TStringList* CommandLineTokens();
TCommandsStorage* CommandLineStorage();

}  // namespace cv
