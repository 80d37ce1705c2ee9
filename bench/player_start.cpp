// From process start to the first presented frame: the player program opens
// a packed show in a real window on a virtual X server (SDL's dummy sound
// driver), and the screen is read back every millisecond until the show's
// first slide is on it. Two shows: 100 slides of 1920 x 1080 JPEG pictures,
// and the demo show.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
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
#include <vector>

#include "tests/winport/video/xvfb_server.h"
#include "bench/bench_folder.h"
#include "bench/bench_player.h"
#include "tools/orvpack/OrvPacker.h"

// After the platform types: it reads JPEG through jpeglib, which declares
// TRUE and FALSE unless they are there.
#include "bench/bench_show.h"

namespace {

namespace fs = std::filesystem;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

fs::path Folder() { return bench::Folder("cv-bench-start-"); }

// 100 slides of five seconds, each a full-screen picture of its own, shown
// full screen.
const std::string& HundredSlides() {
  static const std::string path = [] {
    std::string project = "[Main]\nOrvVersion=5.6\nopt_scr_width=1920\nopt_scr_height=1080\nopt_scr_full=1\n"
                          "opt_repeat=close\n[Times]\nopt_slidescount=100\n";
    for (int i = 0; i < 100; ++i) project += "opt_synchpos" + std::to_string(i + 1) + "=" + std::to_string((i + 1) * 5000) + "\n";
    std::vector<cv::orvpack::TPackEntry> entries;
    for (int i = 0; i < 100; ++i) {
      const std::string name = "p" + std::to_string(i) + ".jpg";
      project += "[Slide" + std::to_string(i + 1) + "]\nobject Container:Root\nGUID={R" + std::to_string(i) +
                 "}\nobject i:Image\nGUID={I" + std::to_string(i) + "}\nImageName=" + name + "\nend\nend\n";
      entries.push_back({std::u16string(name.begin(), name.end()), bench::Jpeg(kWidth, kHeight, i), 0});
    }
    entries.insert(entries.begin(), {u"Project.orv", bench::Bytes(project), 1});
    cv::orvpack::TPackOptions options;
    options.version = u"5.6";
    const std::vector<uint8_t> container = cv::orvpack::PackContainer({}, entries, options);
    const std::string file = (Folder() / "hundred.ovshow").string();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(container.data()), std::streamsize(container.size()));
    return file;
  }();
  return path;
}

// The colour of one pixel of the root window.
bool RootPixel(Display* display, int x, int y, uint8_t rgb[3]) {
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long pixel = XGetPixel(image, 0, 0);
  rgb[0] = uint8_t((pixel >> 16) & 0xFF), rgb[1] = uint8_t((pixel >> 8) & 0xFF), rgb[2] = uint8_t(pixel & 0xFF);
  XDestroyImage(image);
  return true;
}

bool Near(const uint8_t a[3], const uint8_t b[3], int tolerance) {
  for (int i = 0; i < 3; ++i)
    if (std::abs(int(a[i]) - int(b[i])) > tolerance) return false;
  return true;
}

// Whether the screen shows the first slide: for the picture show, the first
// picture's colours at five points; for any other show, the centre of the
// screen neither what it showed before the player started nor the button
// face that the show panel shows until its first paint.
class FirstSlide {
 public:
  FirstSlide(Display* display, bool pictures) : display_(display), pictures_(pictures) {
    for (int i = 0; i < kPoints; ++i) RootPixel(display_, X(i), Y(i), before_[i]);
  }
  bool Shown() {
    for (int i = 0; i < kPoints; ++i) {
      uint8_t now[3];
      if (!RootPixel(display_, X(i), Y(i), now)) return false;
      if (pictures_) {
        const uint8_t want[3] = {bench::JpegRed(X(i), 0), bench::JpegGreen(Y(i), 0), bench::JpegBlue(X(i), Y(i), 0)};
        if (!Near(now, want, 24)) return false;
      } else if (i == kPoints / 2) {
        const uint8_t face[3] = {0xF0, 0xF0, 0xF0};
        if (Near(now, before_[i], 0) || Near(now, face, 0)) return false;
      }
    }
    return true;
  }

 private:
  static constexpr int kPoints = 5;
  static int X(int i) { return (kWidth / 6) * (i + 1) + 4; }
  static int Y(int i) { return (kHeight / 6) * (i + 1) + 4; }
  Display* display_;
  bool pictures_;
  uint8_t before_[kPoints][3];
};

void PlayerStart(benchmark::State& state, const std::string& show, bool pictures) {
  static xvfb::Server server;
  static const bool started = server.Start(kWidth, kHeight);
  if (!started) {
    state.SkipWithError("no Xvfb to show windows on");
    return;
  }
  Display* display = XOpenDisplay(server.Display().c_str());
  if (!display) {
    state.SkipWithError("cannot reach the X server");
    return;
  }
  if (!fs::exists(show)) {
    XCloseDisplay(display);
    state.SkipWithError("the show is not built");
    return;
  }
  for (auto _ : state) {
    FirstSlide first(display, pictures);
    const auto t0 = std::chrono::steady_clock::now();
    const pid_t pid = bench::StartPlayer(show);
    bool shown = false;
    while (!shown && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(20)) {
      shown = first.Shown();
      if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bench::EndPlayer(pid);
    if (!shown) {
      state.SkipWithError("the first slide never showed");
      break;
    }
    state.SetIterationTime(seconds);
    // The next start begins on an empty screen again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  XCloseDisplay(display);
}

void HundredPictures(benchmark::State& state) { PlayerStart(state, HundredSlides(), true); }
BENCHMARK(HundredPictures)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void DemoShow(benchmark::State& state) {
  PlayerStart(state, std::string(CV_BINARY_DIR) + "/demo/demo.ovshow", false);
}
BENCHMARK(DemoShow)->Iterations(1)->Repetitions(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
