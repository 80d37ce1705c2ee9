/*
 * Builds log lines and hands them to an output. The Add methods turn their values into text and
 * meet in AddLine, which puts the prefix, thread id and elapsed time in front and calls output_.
 * Without an output of its own, a log falls back to WriteText, which the stream and debug logs
 * supply. The exclusive log wraps AddLine in a lock, and the stream log builds on it. Start time
 * and start tick are shared by all logs and taken once at initialisation.
 */
#include "core/cxLog.h"

#include <typeinfo>

#include "core/cvDateText.h"
#include "core/cxFileStream.h"

#include <atomic>

#include "core/cvUTF8.h"
#include "core/cvUtils.h"
#include "winport/kernel32/kernel32_debug.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_files.h"
#include "winport/kernel32/kernel32_threads.h"

namespace cv {

namespace {

constexpr int32_t kThreadIdDigits = 4;
constexpr int32_t kFloatDecimals = 16;
constexpr const char kByteOrderMark[] = "\xEF\xBB\xBF";
constexpr const char kLineEnd[] = "\r\n";
constexpr char kProbeByte = 0x20;
constexpr const char16_t* kLogExtension = u".log";

uint32_t SystemThreadId() { return GetCurrentThreadId(); }

// The log unit's start, taken once at initialisation.
struct LogUnit {
  SYSTEMTIME startTime{};
  uint32_t startTick = 0;
  std::atomic<TThreadIdSource> threadIdSource{nullptr};

  LogUnit() {
    GetLocalDateTime(startTime);
    startTick = ReadMsClock();
    threadIdSource.store(&SystemThreadId);
  }
};

// The priority makes this run before globals that have none, so the start is already set when
// their constructors log.
__attribute__((init_priority(103))) LogUnit logUnit;

std::u16string JoinInts(const std::vector<int64_t>& values) {
  std::u16string text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += u", ";
    // Only the low 32 bits are printed, as a signed number: 4294967295 gives -1.
    text += IntToDecStr(static_cast<int32_t>(static_cast<uint32_t>(values[i])));
  }
  return text;
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

TLog::TLog() { SetOutput(nullptr); }

void TLog::WriteText(const std::u16string&) {}

void TLog::SetOutput(TOutputMethod output) {
  // Must be read before output is moved from on the next line.
  hasOutput_ = output != nullptr;
  output_ = output ? std::move(output) : TOutputMethod([this](const std::u16string& line) { WriteText(line); });
}

// A plain TLog without an output drops its lines, since its WriteText is empty; an object of a
// derived class counts as writing.
bool TLog::Writes() const { return hasOutput_ || typeid(*this) != typeid(TLog); }

void TLog::AddLine(const std::u16string& text) {
  std::u16string line = prefix_;
  TThreadIdSource threadId = logUnit.threadIdSource.load();
  // With both switches on, thread id 0x1234 and 350 ms elapsed, the line reads "#1234 [350] text"
  // after the prefix.
  if (threadIdSwitch_ && threadId) line += u"#" + IntToHexDigits(threadId(), kThreadIdDigits) + u" ";
  if (timeSwitch_) line += u"[" + IntToDecStr(ElapsedSinceLogStart()) + u"] ";
  line += text;
  output_(line);
}

void TLog::AddInt(const std::u16string& name, int32_t value, const std::u16string& suffix) {
  AddLine(name + IntToDecStr(value) + suffix);
}

void TLog::AddFloat(const std::u16string& name, double value, const std::u16string& suffix) {
  AddLine(name + FloatToStrTrimmed(value, kFloatDecimals) + suffix);
}

void TLog::AddFloats(const std::u16string& name, const std::vector<double>& values, const std::u16string& suffix) {
  std::u16string text;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i) text += u", ";
    text += FloatToStrTrimmed(values[i], kFloatDecimals);
  }
  AddLine(name + text + suffix);
}

void TLog::AddBool(const std::u16string& name, bool value, const std::u16string& suffix) {
  AddLine(name + (value ? u"True" : u"False") + suffix);
}

void TLog::AddInts(const std::u16string& name, const std::vector<int64_t>& values, const std::u16string& suffix) {
  AddLine(name + JoinInts(values) + suffix);
}

void TLog::AddElapsed(const std::u16string& name, uint32_t start, const std::u16string& suffix) {
  // start must come from MarkTime, which reads the same clock. Unsigned subtraction keeps the
  // result right across a wrap: 4294967290 to 4 gives 10.
  AddLine(name + IntToDecStr(static_cast<int32_t>(static_cast<uint32_t>(GetClockMs()) - start)) + suffix);
}

void TLog::WriteFramed(const std::vector<std::u16string>& lines) {
  // Its destructor puts both switches back even when writing a line throws.
  struct Restore {
    TLog* log;
    bool threadId;
    bool time;
    ~Restore() {
      log->threadIdSwitch_ = threadId;
      log->timeSwitch_ = time;
    }
  } restore{this, threadIdSwitch_, timeSwitch_};
  threadIdSwitch_ = false;
  timeSwitch_ = false;
  for (const auto& line : lines) AddLine(line);
}

void TLog::WriteHeader(const std::u16string& exeFileName) {
  std::u16string rule(kRuleLength, u'=');
  WriteFramed({u"", rule, u"Program : " + exeFileName, u"started : " + DefaultDateTimeText(logUnit.startTime), rule});
}

void TLog::WriteFooter() {
  std::u16string rule(kRuleLength, u'-');
  WriteFramed({u"", rule,
               u"Program stoped : " + NowText() + u" (work time : " + IntToDecStr(ElapsedSinceLogStart()) + u" ms)",
               rule});
}

void TDumpLog::AddLine(const std::u16string&) {}

TExclLog::TExclLog() { lock_ = New<TCriticalSection>(); }

void TExclLog::AddLine(const std::u16string& text) {
  // Held while the line is built and written, so lines from several threads do not mix.
  TLockScope hold(lock_);
  TLog::AddLine(text);
}

void TExclLog::Dispose() {
  cv::Free(lock_);
  lock_ = nullptr;
  TLog::Dispose();
}

void TStreamLog::WriteText(const std::u16string& line) {
  if (!stream_) return;
  std::string bytes;
  // Only an empty stream gets the byte order mark, so appending to a log that has text does not
  // put one in the middle.
  if (stream_->GetSize() == 0) bytes = kByteOrderMark;
  bytes += Utf16ToUtf8(line);
  bytes += kLineEnd;
  stream_->WriteAnsi(bytes);
}

void TStreamLog::CloseStream() {
  // A stream that is not owned is only let go; its owner still has to free it.
  if (ownsStream_) cv::Free(stream_);
  stream_ = nullptr;
}

void TStreamLog::SetStream(TStream* stream, bool ownsStream) {
  // Setting the same stream again changes only the ownership. Closing it first could free the very
  // stream being set.
  if (stream != stream_) {
    CloseStream();
    stream_ = stream;
  }
  ownsStream_ = ownsStream;
}

void TStreamLog::Dispose() {
  // The stream goes before the lock, which the inherited Dispose frees.
  CloseStream();
  TExclLog::Dispose();
}

TFileLog::TFileLog(const std::u16string& fileName, bool append, const std::u16string& exeFileName) {
  std::u16string path = fileName.empty() ? DefaultLogFileName(exeFileName) : fileName;
  TStream* stream = OpenLogFileStream(path, append);
  // When the file cannot be opened, the log still works but keeps its lines in memory.
  if (!stream) stream = New<TMemoryStream>();
  SetStream(stream, true);
}

void TStdLog::WriteText(const std::u16string& line) { OutputDebugStringW(line.c_str()); }

std::u16string DefaultLogFileName(const std::u16string& exeFileName) {
  if (exeFileName.empty()) return u"";
  size_t dot = exeFileName.size();
  for (size_t i = exeFileName.size(); i-- > 0;) {
    // Stopping at the separator keeps dots in folder names out of it: "C:\v1.2\tool" becomes
    // "C:\v1.2\tool.log", and "C:\app\tool.exe" becomes "C:\app\tool.log".
    if (IsSeparator(exeFileName[i])) break;
    if (exeFileName[i] == u'.') {
      dot = i;
      break;
    }
  }
  return exeFileName.substr(0, dot) + kLogExtension;
}

TStream* OpenLogFileStream(const std::u16string& path, bool append) {
  TFileStream* stream = nullptr;
  try {
    stream = New<TFileStream>();
    // A link in place of the log file is never written through.
    stream->OpenFile(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, append ? OPEN_ALWAYS : CREATE_ALWAYS,
                     FILE_FLAG_OPEN_REPARSE_POINT);
    if (append) stream->SetPosition(stream->GetSize());
    // Writes one byte to prove the file is writable, then takes it back. Appending at 120 grows
    // the file to 121 and cuts it to 120 again; a new file returns to size 0, so WriteText still
    // adds the byte order mark.
    int64_t position = stream->GetPosition();
    stream->WriteByte(kProbeByte);
    stream->SetPosition(position);
    stream->SetSize(position);
    return stream;
  } catch (const Exception&) {
    // Also frees a stream whose file did open but failed the trial write.
    cv::Free(stream);
    return nullptr;
  }
}

const SYSTEMTIME& LogStartTime() { return logUnit.startTime; }

uint32_t LogStartTick() { return logUnit.startTick; }

// A null source leaves the thread id out of the lines, even where a log's switch is on.
void SetLogThreadIdSource(TThreadIdSource source) { logUnit.threadIdSource.store(source); }

int32_t ElapsedSinceLogStart() { return static_cast<int32_t>(ReadMsClock() - logUnit.startTick); }

std::u16string DefaultDateTimeText(const SYSTEMTIME& time) {
  return DateTimeToText(time, u"DD.MM.YYYY", kDefaultTimeFields);
}

std::u16string NowText() {
  SYSTEMTIME now;
  GetLocalDateTime(now);
  return DefaultDateTimeText(now);
}

void MarkTime(uint32_t& start) { start = static_cast<uint32_t>(GetClockMs()); }

}  // namespace cv
