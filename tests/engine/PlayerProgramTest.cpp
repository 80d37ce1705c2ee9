// The slideshow program run on shows packed here, headless (SDL's offscreen
// driver) with boxes answered at once: what it says and how it ends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/cvUTF8.h"
#include "tests/media/ContainmentWatch.h"
#include "tools/orvpack/OrvPacker.h"

namespace {

namespace fs = std::filesystem;
using cv::orvpack::TPackEntry;

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Three seconds of silence, 16-bit stereo at 44100 Hz: the show clock of the
// fixtures runs on their music.
std::vector<uint8_t> SilentWav() {
  const uint32_t frames = 3 * 44100, dataSize = frames * 4;
  std::vector<uint8_t> wav;
  auto put = [&wav](uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(static_cast<uint8_t>(value >> (8 * i)));
  };
  for (char c : std::string("RIFF")) wav.push_back(static_cast<uint8_t>(c));
  put(36 + dataSize, 4);
  for (char c : std::string("WAVEfmt ")) wav.push_back(static_cast<uint8_t>(c));
  put(16, 4), put(1, 2), put(2, 2), put(44100, 4), put(44100 * 4, 4), put(4, 2), put(16, 2);
  for (char c : std::string("data")) wav.push_back(static_cast<uint8_t>(c));
  put(dataSize, 4);
  wav.resize(wav.size() + dataSize, 0);
  return wav;
}

// A show of two slides (a box, then nothing) of the given length that ends
// by itself.
std::string ClosingProject(int lengthMs, const std::string& extraMain = "", const std::string& slideObjects = "") {
  return "[Main]\nOrvVersion=5.6\nopt_scr_full=0\nopt_scr_width=320\nopt_scr_height=180\nopt_repeat=close\n" +
         extraMain +
         "object Music:Music\n  object o:TMusicOptions\n    IsRepeat=1\n  end\n  object t:TMusicTrack\n"
         "    object i:TMusicItem\n      FileName=silence.wav\n      Duration=3000\n    end\n  end\nend\n"
         "[Times]\nopt_slidescount=2\nopt_synchpos1=" + std::to_string(lengthMs / 2) +
         "\nopt_synchpos2=" + std::to_string(lengthMs) + "\n[Slide1]\nobject Container:Root\n  GUID={R}\n  object b:Box\n    GUID={B}\n    Size=320,180\n"
         "    Color1=#3060C0\n  end\n" + slideObjects + "end\n";
}

// A command-line name as the player writes it back: "/" made "\\".
std::string Backslashed(std::string path) {
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

struct TRun {
  int exitCode;
  std::string errors;
};

class PlayerProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("player-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return (dir_ / name).string();
  }

  std::string Pack(const std::string& name, const std::vector<TPackEntry>& entries, const std::string& version = "5.6") {
    cv::orvpack::TPackOptions options;
    options.version = cv::Utf8ToUtf16(version);
    return Write(name, cv::orvpack::PackContainer({}, entries, options));
  }

  std::string PackProject(const std::string& name, const std::string& project, const std::string& version = "5.6") {
    return Pack(name, {{u"Project.orv", Bytes(project), 1, true}, {u"silence.wav", SilentWav(), 1, true}}, version);
  }

  // Runs the player with the arguments; its standard error and exit code.
  TRun Play(const std::vector<std::string>& args) {
    std::string errFile = (dir_ / "stderr.txt").string();
    pid_t pid = fork();
    if (pid == 0) {
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      setenv("CV_ANSWER_BOXES", "1", 1);
      setenv("SDL_AUDIODRIVER", "dummy", 1);
      if (!freopen(errFile.c_str(), "w", stderr)) _exit(99);
      if (chdir(dir_.c_str()) != 0) _exit(98);
      std::string program = std::string(CV_BINARY_DIR) + "/slideshow";
      std::vector<char*> argv{program.data()};
      std::vector<std::string> copy = args;
      for (auto& a : copy) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(97);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(errFile);
    std::string errors((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), errors};
  }

  // The boxes the run reported, one text each.
  static std::vector<std::string> Boxes(const std::string& errors) {
    std::vector<std::string> boxes;
    size_t at = 0;
    while ((at = errors.find("box: ", at)) != std::string::npos) {
      size_t end = errors.find('\n', at);
      boxes.push_back(errors.substr(at, end - at));
      at = end;
    }
    return boxes;
  }

  fs::path dir_;
};

TEST_F(PlayerProgram, EveryShowThatCannotOpenSaysWhyAndEndsWithOne) {
  const std::string missing = (dir_ / "missing.exe").string();
  const std::string missingBeside = (dir_ / "missing.ovshow").string();
  const std::string noProject = Pack("noproject.ovshow", {{u"other.txt", Bytes("x"), 0, true}});
  const std::string damaged = Write("damaged.ovshow", Bytes(std::string(4000, 'z')));
  const std::string missingProject = (dir_ / "absent.orv").string();
  const std::string decreasing =
      Write("decreasing.orv", Bytes("[Main]\n[Times]\nopt_slidescount=2\nopt_synchpos1=5000\nopt_synchpos2=4000\n"));
  const std::string empty = Write("empty.orv", Bytes("[Main]\nopt_repeat=close\n[Times]\nopt_slidescount=0\n"));
  struct Case {
    std::vector<std::string> args;
    std::string box;
  };
  const Case cases[] = {
      {{"-exename", missing},
       "box: Slideshow Error: Slideshow File not Found\\r\"" + missing + "\" or \"" + missingBeside + "\""},
      {{"-exename", noProject},
       "box: Slideshow Error: Executable SlideShow Open Error\\r\"" + noProject + "\" or \"" + noProject + "\""},
      {{"-filename", missingProject}, "box: Slideshow Error: Can`t Load .orv File\\r\"" + missingProject + "\""},
      {{"-filename", decreasing}, "box: Slideshow Error: Incorrect time"},
      {{"-filename", empty}, "box: Slideshow Error: No Slides in Presentation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    TRun run = Play(c.args);
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    std::vector<std::string> boxes = Boxes(run.errors);
    ASSERT_EQ(boxes.size(), 1u) << run.errors;
    EXPECT_EQ(boxes[0].substr(0, c.box.size()), c.box);
  }
  // A damaged container gives its own text, with both names.
  TRun run = Play({"-exename", damaged});
  EXPECT_EQ(run.exitCode, 1);
  std::vector<std::string> boxes = Boxes(run.errors);
  ASSERT_EQ(boxes.size(), 1u) << run.errors;
  EXPECT_NE(boxes[0].find("\\r\"" + damaged + "\" or \"" + damaged + "\""), std::string::npos) << boxes[0];
}

TEST_F(PlayerProgram, AClosingShowEndsByItselfWithZero) {
  const std::string show = PackProject("short.ovshow", ClosingProject(3000));
  TRun run = Play({"-exename", show});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_TRUE(Boxes(run.errors).empty()) << run.errors;
}

TEST_F(PlayerProgram, AShowToOpenOnExitIsCheckedBeforeItOpens) {
  // At its end the first show opens the next in place; that one plays to
  // its end too.
  const std::string second = PackProject("second.ovshow", ClosingProject(3000));
  const std::string exitOptions = "opt_runapponexit=2\nopt_runapponexitfn=\"";
  const std::string first = PackProject("first.ovshow", ClosingProject(3000, exitOptions + second + "\"\n"));
  TRun run = Play({"-exename", first});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_TRUE(Boxes(run.errors).empty()) << run.errors;

  // A show of another version is refused with its box, and the player
  // that was closing ends with it unopened.
  const std::string older = PackProject("older.ovshow", ClosingProject(3000), "5.5");
  const std::string toOlder = PackProject("toolder.ovshow", ClosingProject(3000, exitOptions + older + "\"\n"));
  run = Play({"-exename", toOlder});
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  std::vector<std::string> boxes = Boxes(run.errors);
  ASSERT_EQ(boxes.size(), 1u) << run.errors;
  EXPECT_EQ(boxes[0], "box: Slideshow Error: OrvShow ExeFile Version Mismatch:\\r" + Backslashed(older));

  const std::string toMissing =
      PackProject("tomissing.ovshow", ClosingProject(3000, exitOptions + (dir_ / "gone.ovshow").string() + "\"\n"));
  run = Play({"-exename", toMissing});
  EXPECT_EQ(run.exitCode, 1) << run.errors;
  boxes = Boxes(run.errors);
  ASSERT_EQ(boxes.size(), 1u) << run.errors;
  EXPECT_EQ(boxes[0], "box: Slideshow Error: OrvShow File not Found:\\r" + Backslashed((dir_ / "gone.ovshow").string()));
}

// Clips that are playlists, concatenations and references to addresses and
// to files outside the show: each fails as a clip that cannot be opened,
// nothing is fetched from the web server on 127.0.0.1 that the clips name,
// no file of the outside folder is opened, and the show plays to its end.
TEST_F(PlayerProgram, ClipsThatNameAddressesOrOtherFilesFetchAndOpenNothing) {
  cv::testing::TRecordingHttpServer server;
  ASSERT_NE(server.Port(), 0);
  fs::create_directories(dir_ / "outside");
  const std::string outside = (dir_ / "outside").string();
  std::ofstream(dir_ / "outside" / "secret.ts") << std::string(4096, 'G');
  std::ofstream(dir_ / "outside" / "inner.m3u8") << "#EXTM3U\n#EXTINF:1.0,\nsecret.ts\n#EXT-X-ENDLIST\n";
  const std::string media = "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n";
  const std::string end = "\n#EXT-X-ENDLIST\n";
  // The player runs in the test's folder, so a relative reference names
  // the outside folder from there.
  const std::vector<std::pair<std::string, std::string>> clips = {
      {"http.m3u8", media + server.Url("seg.ts") + end},
      {"file.m3u8", media + "file://" + outside + "/secret.ts" + end},
      {"relative.m3u8", media + "outside/secret.ts" + end},
      {"concat.m3u8", media + "concat:" + outside + "/secret.ts|" + server.Url("cat.ts") + end},
      {"nested.m3u8", "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1000\n" + server.Url("inner.m3u8") +
                          "\n#EXT-X-STREAM-INF:BANDWIDTH=2000\noutside/inner.m3u8\n"},
      {"script.ffconcat",
       "ffconcat version 1.0\nfile '" + outside + "/secret.ts'\nfile '" + server.Url("p.ts") + "'\n"},
  };
  std::string objects;
  std::vector<TPackEntry> entries;
  for (size_t i = 0; i < clips.size(); ++i) {
    const std::string id = "V" + std::to_string(i);
    objects += "  object " + id + ":Video\n    GUID={" + id + "}\n    FileName=" + clips[i].first +
               "\n    Duration=1500\n  end\n";
    entries.push_back({cv::Utf8ToUtf16(clips[i].first), Bytes(clips[i].second), 0, true});
  }
  entries.push_back({u"Project.orv", Bytes(ClosingProject(3000, "", objects)), 1, true});
  entries.push_back({u"silence.wav", SilentWav(), 1, true});
  const std::string show = Pack("hostile.ovshow", entries);

  cv::testing::TOpenWatch watch(outside);
  ASSERT_TRUE(watch.Watching());
  TRun run = Play({"-exename", show});
  EXPECT_EQ(run.exitCode, 0) << run.errors;
  EXPECT_TRUE(Boxes(run.errors).empty()) << run.errors;
  EXPECT_EQ(server.Requests(), std::vector<std::string>());
  EXPECT_EQ(watch.Opened(), std::vector<std::string>());
}

}  // namespace
