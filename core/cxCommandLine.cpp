/*
 * Cuts a command text into tokens and files each plain token as a value of the switch before it.
 * The process's own line is parsed when an accessor first calls Process(), and the accessors then
 * hand out the contents of that one static object, which frees them itself.
 */
#include "core/cxCommandLine.h"

#include "core/cxStringUtils.h"
#include "core/winFileAPI.h"

namespace cv {

namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kSwitchMark = u'-';
constexpr char16_t kLastSeparator = u' ';

// The process's command line, made on first use, which comes before any
// thread starts, and kept until the program ends.
struct TProcessCommandLine {
  std::u16string moduleFileName;
  std::u16string text;
  TStringList* tokens;
  TCommandsStorage* storage;

  // Members are initialised in declaration order, so the text and both containers exist before the
  // parse in the body.
  TProcessCommandLine()
      : moduleFileName(FileAPI().GetModuleFileName(nullptr)),
        text(FileAPI().GetCommandLine()),
        tokens(New<TStringList>()),
        storage(New<TCommandsStorage>()) {
    ParseCommandLine(text, tokens, storage);
  }
  ~TProcessCommandLine() {
    Free(storage);
    Free(tokens);
  }
};

TProcessCommandLine& Process() {
  static TProcessCommandLine process;
  return process;
}

}  // namespace

int32_t TCommandItem::GetIntDef(int32_t defaultValue) const { return UStrToIntDef(text_, defaultValue); }

TKeyItem* TCommandsStorage::NewKeyItem(THashItem* bucket, const std::u16string& key) {
  return New<TCommand>(bucket, key);
}

TCommand* TCommandsStorage::GetCommand(const std::u16string& name) {
  TKeyItem* item;
  return FindItem(name, item) ? static_cast<TCommand*>(item) : nullptr;
}

void TCommandsStorage::Dispose() {
  ClearBuckets(true);
  THashList::Dispose();
}

void SplitCommandLine(const std::u16string& text, TStringList* tokens) {
  size_t k = 0;
  size_t n = text.size();
  bool quoted = false;
  while (k < n) {
    while (k < n && text[k] <= kLastSeparator) ++k;
    if (k >= n) break;
    std::u16string token;
    // Quotation marks are dropped and only switch grouping on or off, even inside a token: a"b c"d
    // becomes the single token ab cd, and "" gives an empty token. An unclosed mark runs to the
    // end.
    for (; k < n; ++k) {
      char16_t c = text[k];
      if (c == kQuote)
        quoted = !quoted;
      else if (!quoted && c <= kLastSeparator)
        break;
      else
        token += c;
    }
    tokens->Add(token);
  }
}

void ParseCommandLine(const std::u16string& text, TStringList* tokens, TCommandsStorage* storage) {
  SplitCommandLine(text, tokens);
  // Values ahead of the first switch go under the empty name. For app.exe -Size 10 20, "app.exe"
  // is filed under "" and "10" and "20" under "size".
  std::u16string current;
  for (int32_t k = 0; k < tokens->GetCount(); ++k) {
    std::u16string token = tokens->GetString(k);
    if (token.empty()) continue;
    if (token[0] == kSwitchMark) {
      current = LowerCaseRange(token, 2, kWholeString);
      // Made even when no value follows, so a bare switch can be found. A negative number such as
      // -5 also counts as a switch.
      storage->FindOrAdd(current);
    } else {
      storage->FindOrAdd(current)->Add(New<TCommandItem>(token));
    }
  }
}

const std::u16string& ModuleFileName() { return Process().moduleFileName; }
const std::u16string& CommandLineText() { return Process().text; }
TStringList* CommandLineTokens() { return Process().tokens; }
TCommandsStorage* CommandLineStorage() { return Process().storage; }

}  // namespace cv
