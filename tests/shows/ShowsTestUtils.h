// The reference shows of tests/shows/: each folder holds a hand-written
// Project.orv, the script that makes its media and the rules it is judged
// by. A test makes the media, packs the show with tools/orvpack and plays it
// with tools/showframes or the slideshow program, each run bounded in time,
// so a show that crashes or hangs fails its case instead of the suite.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/core/TestFolder.h"
#include "tests/engine/ShowTestUtils.h"
#include "tests/render3d/Render3DTestUtils.h"

namespace cv::showstest {

namespace fs = std::filesystem;

using r3dtest::Pixels;
using enginetest::CrossFade;

struct TRun {
  // The exit code, or 128 + the signal that ended the program.
  int exitCode = -1;
  bool timedOut = false;
  std::string errors;
};

// Runs a program with extra environment in a folder, its standard error
// kept; killed after timeoutSeconds.
inline TRun RunProgram(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env,
                       const fs::path& dir, int timeoutSeconds) {
  const std::string errFile = (dir / ("stderr-" + std::to_string(::getpid()) + ".txt")).string();
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& [name, value] : env) {
      if (value.empty())
        unsetenv(name.c_str());
      else
        setenv(name.c_str(), value.c_str(), 1);
    }
    if (!freopen(errFile.c_str(), "w", stderr)) _exit(99);
    if (!freopen("/dev/null", "w", stdout)) _exit(99);
    if (chdir(dir.c_str()) != 0) _exit(98);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(97);
  }
  TRun run;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      run.timedOut = true;
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::ifstream in(errFile);
  run.errors.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  fs::remove(errFile);
  return run;
}

inline std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The text with every occurrence of from replaced by to; the test fails
// when from does not occur, so a variant never silently equals its base.
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  while (at != std::string::npos) {
    text.replace(at, from.size(), to);
    at = text.find(from, at + to.size());
  }
  return text;
}

// A colour as eight hexadecimal digits, for messages.
inline std::string Hex(uint32_t c) {
  char text[12];
  std::snprintf(text, sizeof text, "%08X", c);
  return text;
}

// Whether every colour channel of got lies within tolerance of expected.
inline bool Near(uint32_t got, uint32_t expected, int tolerance) {
  for (int shift : {16, 8, 0})
    if (std::abs(int((got >> shift) & 0xFF) - int((expected >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

// The box texts a run of the player reported, one each.
inline std::vector<std::string> Boxes(const std::string& errors) {
  std::vector<std::string> boxes;
  size_t at = 0;
  while ((at = errors.find("box: ", at)) != std::string::npos) {
    const size_t end = errors.find('\n', at);
    boxes.push_back(errors.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end;
  }
  return boxes;
}

class ShowsTest : public testing::TestFolder {
 protected:
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer builds run several times slower, and the test command
  // runs them with every core busy.
  static constexpr int kRunSeconds = 180;
#else
  static constexpr int kRunSeconds = 60;
#endif

  static fs::path ShowDir(const std::string& show) { return fs::path(CV_SOURCE_DIR) / "tests/shows" / show; }
  static std::string Project(const std::string& show) { return ReadText(ShowDir(show) / "Project.orv"); }

  // The show's media, made by its make_media.sh into a folder of this test.
  fs::path Media(const std::string& show) {
    const fs::path out = dir_ / ("media-" + show);
    if (fs::exists(out)) return out;
    fs::create_directories(out);
    const fs::path script = ShowDir(show) / "make_media.sh";
    if (fs::exists(script)) {
      const TRun run = RunProgram({"bash", script.string(), out.string()}, {}, dir_, kRunSeconds);
      EXPECT_EQ(run.exitCode, 0) << script << ": " << run.errors;
    }
    return out;
  }

  // Packs the project text (deflated) and every file of the media folder
  // (stored) into dir_/name.
  std::string Pack(const std::string& name, const std::string& project, const fs::path& media) {
    const fs::path projectFile = dir_ / (name + ".orv");
    std::ofstream(projectFile, std::ios::binary) << project;
    const std::string show = (dir_ / name).string();
    std::vector<std::string> args = {std::string(CV_BINARY_DIR) + "/tools/orvpack", "-o", show, "--version", "5.6",
                                     "--entry", "Project.orv", projectFile.string(), "1"};
    if (!media.empty())
      for (const auto& e : fs::directory_iterator(media))
        if (e.path().extension() != ".ref")
          args.insert(args.end(), {"--entry", e.path().filename().string(), e.path().string(), "0"});
    const TRun run = RunProgram(args, {}, dir_, kRunSeconds);
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    return show;
  }

  struct TFrames {
    TRun run;
    std::vector<Pixels> frames;
  };

  // The frames tools/showframes draws at the play times (ascending), on a
  // monitor of the given size.
  TFrames Frames(const std::string& show, int32_t width, int32_t height, const std::vector<int>& times) {
    const fs::path out = dir_ / "frames";
    fs::remove_all(out);
    fs::create_directories(out);
    std::vector<std::string> args = {std::string(CV_BINARY_DIR) + "/tools/showframes", "-size",
                                     std::to_string(width) + "x" + std::to_string(height), show, out.string()};
    for (int t : times) args.push_back(std::to_string(t));
    TFrames result;
    result.run = RunProgram(args, {{"SDL_AUDIODRIVER", "dummy"}}, dir_, kRunSeconds);
    if (result.run.exitCode != 0) return result;
    for (int t : times) {
      Pixels p;
      EXPECT_TRUE(r3dtest::ReadPng((out / (std::to_string(t) + ".png")).string(), p)) << t;
      result.frames.push_back(std::move(p));
    }
    return result;
  }

  // The slideshow program headless, boxes answered at once, its sound on
  // SDL's dummy driver unless the environment given says otherwise.
  TRun Player(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    std::vector<std::string> all = {std::string(CV_BINARY_DIR) + "/slideshow"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::pair<std::string, std::string>> environment = {
        {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"CV_ANSWER_BOXES", "1"}, {"SDL_AUDIODRIVER", "dummy"}};
    environment.insert(environment.end(), env.begin(), env.end());
    return RunProgram(all, environment, dir_, kRunSeconds);
  }
};

}  // namespace cv::showstest
