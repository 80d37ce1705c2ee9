// The slideshow program playing the demo show headless, its sound output
// chosen as it comes (no SDL_AUDIODRIVER): the player writes nothing to
// standard error, and its log says once where the show's clock comes from
// when no sound device plays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr const char* kClockLine = "No sound device: the show's clock runs from the system clock";

class QuietStart : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quietstart-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Plays the demo for a few seconds (the sound output is chosen as the
  // show opens), then asks the player to end; its standard error.
  std::string PlayDemo(const std::vector<std::string>& switches, const char* audioDriver) {
    const std::string errFile = (dir_ / "stderr.txt").string();
    pid_t pid = fork();
    if (pid == 0) {
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      setenv("CV_ANSWER_BOXES", "1", 1);
      if (audioDriver)
        setenv("SDL_AUDIODRIVER", audioDriver, 1);
      else
        unsetenv("SDL_AUDIODRIVER");
      if (!freopen(errFile.c_str(), "w", stderr)) _exit(99);
      if (chdir(dir_.c_str()) != 0) _exit(98);
      std::string program = std::string(CV_BINARY_DIR) + "/slideshow";
      std::string show = std::string(CV_BINARY_DIR) + "/demo/demo.ovshow";
      std::vector<std::string> args = {program, "-exename", show};
      args.insert(args.end(), switches.begin(), switches.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(97);
    }
    std::this_thread::sleep_for(std::chrono::seconds(4));
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    std::ifstream in(errFile);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }

  fs::path dir_;
};

size_t Count(const std::string& text, const std::string& line) {
  size_t n = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
  return n;
}

TEST_F(QuietStart, ThePlayerChoosesItsSoundOutputWithoutWritingToStandardError) {
  ASSERT_TRUE(fs::exists(std::string(CV_BINARY_DIR) + "/demo/demo.ovshow"));
  EXPECT_EQ(PlayDemo({}, nullptr), "");
}

TEST_F(QuietStart, TheLogSaysOnceThatTheClockRunsFromTheSystemClock) {
  // "-log" writes the player's log to standard error; SDL's dummy driver
  // plays on no device.
  const std::string log = PlayDemo({"-log"}, "dummy");
  EXPECT_EQ(Count(log, kClockLine), 1u) << log;
}

}  // namespace
