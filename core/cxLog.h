// The log classes: a line formatter with typed helpers and an optional head
// (thread id, milliseconds since the log unit started), and its outputs:
// nothing, a byte stream under a lock (the log file), or the debugger.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/SysLock.h"
#include "core/SysObj.h"
#include "core/cvStream.h"
#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32_time.h"

namespace cv {

class TLog : public TRefObject {
 public:
  using TOutputMethod = std::function<void(const std::u16string& line)>;
  static constexpr int kRuleLength = 64;

  TLog();

  // Delivers one finished line; does nothing here.
  virtual void WriteText(const std::u16string& line);
  // Formats one line (prefix, head, text) and hands it to the output method.
  virtual void AddLine(const std::u16string& text);

  // Replaces the output method; nil restores the log's own WriteText.
  void SetOutput(TOutputMethod output);
  // False for a plain log without an output method, whose lines go nowhere:
  // callers that log often may skip composing them.
  bool Writes() const;
  const std::u16string& Prefix() const { return prefix_; }
  void SetPrefix(const std::u16string& prefix) { prefix_ = prefix; }
  bool ThreadIdSwitch() const { return threadIdSwitch_; }
  void SetThreadIdSwitch(bool on) { threadIdSwitch_ = on; }
  bool TimeSwitch() const { return timeSwitch_; }
  void SetTimeSwitch(bool on) { timeSwitch_ = on; }

  void AddInt(const std::u16string& name, int32_t value, const std::u16string& suffix = u"");
  void AddFloat(const std::u16string& name, double value, const std::u16string& suffix = u"");
  void AddFloats(const std::u16string& name, const std::vector<double>& values, const std::u16string& suffix = u"");
  void AddBool(const std::u16string& name, bool value, const std::u16string& suffix = u"");
  // Each value is written as its low 32 bits, signed.
  void AddInts(const std::u16string& name, const std::vector<int64_t>& values, const std::u16string& suffix = u"");
  // Any point with x and y, any rectangle with left, top, right and bottom.
  template <class Point>
  void AddPoint(const std::u16string& name, const Point& point, const std::u16string& suffix = u"") {
    AddInts(name, {point.x, point.y}, suffix);
  }
  template <class Rect>
  void AddRect(const std::u16string& name, const Rect& rect, const std::u16string& suffix = u"") {
    AddInts(name, {rect.left, rect.top, rect.right, rect.bottom}, suffix);
  }
  // The millisecond clock now minus start (from MarkTime).
  void AddElapsed(const std::u16string& name, uint32_t start, const std::u16string& suffix = u"");

  // The run header and footer, written without the head.
  void WriteHeader(const std::u16string& exeFileName);
  void WriteFooter();

 private:
  // Runs the lines with both switches cleared, then restores them.
  void WriteFramed(const std::vector<std::u16string>& lines);

  TOutputMethod output_;
  bool hasOutput_;
  std::u16string prefix_;
  bool threadIdSwitch_;
  bool timeSwitch_;
};

// Discards every line.
class TDumpLog : public TLog {
 public:
  void AddLine(const std::u16string& text) override;
};

// Serialises AddLine, so lines of several threads never mix.
class TExclLog : public TLog {
 public:
  TExclLog();
  void AddLine(const std::u16string& text) override;

 protected:
  void Dispose() override;

 private:
  TCriticalSection* lock_;
};

// Lines go to a stream as UTF-8, each ended by CR LF; an empty stream gets
// the byte-order mark first.
class TStreamLog : public TExclLog {
 public:
  void WriteText(const std::u16string& line) override;
  // Frees the stream when the log owns it and lets go of it.
  virtual void CloseStream();
  void SetStream(TStream* stream, bool ownsStream);
  TStream* Stream() const { return stream_; }

 protected:
  void Dispose() override;

 private:
  TStream* stream_;
  bool ownsStream_;
};

// A stream log on a file; when the file cannot be opened or written the
// lines go to memory instead. An empty file name means DefaultLogFileName
// of the executable's path.
class TFileLog : public TStreamLog {
 public:
  TFileLog(const std::u16string& fileName, bool append, const std::u16string& exeFileName);
};

// Lines go to the debugger output.
class TStdLog : public TLog {
 public:
  void WriteText(const std::u16string& line) override;
};

// The executable's path with its extension replaced by ".log"; empty for
// an empty path.
std::u16string DefaultLogFileName(const std::u16string& exeFileName);
// Opens the log file for reading and writing, shared for reading only, a
// new empty file unless appending (then positioned at the end), never
// through a link; checks that it can be written. nil when any step fails.
TStream* OpenLogFileStream(const std::u16string& path, bool append);

// The log unit's start: the local date and time and the 32-bit tick.
const SYSTEMTIME& LogStartTime();
uint32_t LogStartTick();
// The thread id that heads lines; GetCurrentThreadId unless replaced.
using TThreadIdSource = uint32_t (*)();
void SetLogThreadIdSource(TThreadIdSource source);
// Milliseconds since the log unit started, as a 32-bit difference.
int32_t ElapsedSinceLogStart();
// "DD.MM.YYYY" and the time with hours, minutes, seconds and milliseconds.
std::u16string DefaultDateTimeText(const SYSTEMTIME& time);
std::u16string NowText();
// The low 32 bits of the millisecond clock, for AddElapsed.
void MarkTime(uint32_t& start);

}  // namespace cv
