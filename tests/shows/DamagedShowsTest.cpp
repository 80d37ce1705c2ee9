// Damaged variants of the timeline show (tests/shows/damaged/rules.md): each
// plays as the rules derive or ends with its box and exit code 1; none
// crashes or hangs the player or tools/showframes.
#include <random>

#include "tests/shows/ShowsTestUtils.h"

namespace cv::showstest {
namespace {

// The frames are asked for at the size the project declares (opt_scr_width=192,
// opt_scr_height=108), so an undamaged show fills them without bars and a flat colour can be
// expected on 192 x 108 = 20736 pixels.
constexpr int32_t kW = 192, kH = 108;
// Written as 0xAARRGGBB with full alpha, because CountOf compares the whole 32-bit value.
constexpr uint32_t kBack = 0xFF204060u, kRed = 0xFFE01010u, kGreen = 0xFF10C020u, kYellow = 0xFFE0D010u,
                   kPlaceholderBack = 0xFF646464u;

// The moments at which a variant that plays is judged: the fade from the
// background, the fade from slide 1 to slide 2, and the fourth slide.
const std::vector<int> kMoments = {250, 3750, 7500};

// Puts the byte-order mark FF FE first and then each character with a zero high byte, so "A"
// becomes FF FE 41 00. The input must be ASCII: bytes are widened, not decoded.
std::string Utf16Le(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  // The braces build a two-character string that keeps the zero; appended as a C string, the text
  // would end at it.
  for (char c : ascii) out += std::string{c, '\0'};
  return out;
}

class DamagedShows : public ShowsTest {
 protected:
  // The frames of a variant that must play, with exit code 0.
  std::vector<Pixels> PlayVariant(const std::string& project, const fs::path& media) {
    const TFrames played = Frames(Pack("variant.ovshow", project, media), kW, kH, kMoments);
    // Fatal assertions need a void function, so failures here don't stop the caller, which has to
    // check the number of frames before it indexes them.
    EXPECT_FALSE(played.run.timedOut);
    EXPECT_EQ(played.run.exitCode, 0) << played.run.errors;
    return played.frames;
  }
  // Counts exact matches, with no tolerance for rounding.
  static size_t CountOf(const Pixels& f, uint32_t color) {
    size_t n = 0;
    for (uint32_t c : f.data) n += c == color;
    return n;
  }
  // The media of the timeline show with yellow.png left out or replaced.
  fs::path MediaWithPicture(const std::string& folder, const std::string* bytes) {
    // The folder holds yellow.png or nothing. A null pointer leaves the file out, whereas a
    // pointer to an empty string would create an empty file.
    const fs::path media = dir_ / folder;
    fs::create_directories(media);
    // The temporary stream closes at the end of the statement, so the bytes are on disk before the
    // folder is packed.
    if (bytes) std::ofstream(media / "yellow.png", std::ios::binary) << *bytes;
    return media;
  }
};

TEST_F(DamagedShows, DamagedTextPlaysAsTheUndamagedShow) {
  const std::string base = Project("timeline");
  // Lines without a usable key or section: no equals sign, a leading semicolon, an empty key, an
  // unclosed bracket, blanks. They go in right after a section header, so a reader that took one
  // for a new section would lose the real keys below it.
  const std::string plainLines =
      "a line with no equals sign\n;opt_repeat=close\n=opt_scr_width\n[no closing bracket\n\n   \n";
  struct Case {
    const char* name;
    std::string project;
  };
  std::string crOnly = base;
  for (char& c : crOnly)
    if (c == '\n') c = '\r';
  const Case cases[] = {
      {"plain lines", Replaced(Replaced(base, "[Main]\n", "[Main]\n" + plainLines),
                               "[Slide1]\n", "[Slide1]\n" + plainLines)},
      {"CR line ends", crOnly},
      {"UTF-16LE project", Utf16Le(base)},
      {"an object of an unknown type",
       Replaced(base, "object red:Box",
                "object spark:Sparkler\n    GUID={71000001-0000-0000-0000-0000000000FF}\n    Size=192,108\n  end\n"
                "  object red:Box")},
      {"a giant box", Replaced(base, "    Size=192,108\n    FitMode=None\n    Color1=#E01010",
                               "    Size=2147483647,2147483647\n    FitMode=None\n    Color1=#E01010")},
  };
  const fs::path media = Media("timeline");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Pixels> frames = PlayVariant(c.project, media);
    ASSERT_EQ(frames.size(), kMoments.size());
    // 250 is a quarter into the first fade of 1000 ms; 3750 is 750 ms into the fade that starts at
    // 3000; at 7500 the yellow slide stands alone.
    const uint32_t expected[] = {CrossFade(kBack, kRed, 250, 1000), CrossFade(kRed, kGreen, 750, 1000), kYellow};
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(kMoments[i]);
      EXPECT_EQ(CountOf(frames[i], expected[i]), size_t(kW) * kH) << Hex(frames[i].At(kW / 2, kH / 2));
    }
  }
}

TEST_F(DamagedShows, MissingGuidsAndGiantScreenSizesPlayAsTheRulesDerive) {
  const std::string base = Project("timeline");
  const uint32_t undamaged[] = {CrossFade(kBack, kRed, 250, 1000), CrossFade(kRed, kGreen, 750, 1000), kYellow};
  // Without its GUID the red box is not drawn, so slide 1 is bare background: the first fade shows
  // no change and the second runs from background to green.
  const uint32_t withoutRed[] = {kBack, CrossFade(kBack, kGreen, 750, 1000), kYellow};
  constexpr uint32_t kBlack = 0xFF000000u;
  // Null colors means a black frame throughout. With only the width giant, fitting 2147483647 x
  // 108 into 192 columns leaves a height far below one pixel, so nothing of the show is visible.
  struct Case {
    const char* name;
    std::string project;
    // The colours of the three moments inside the show's rectangle.
    const uint32_t* colors;
    // The columns the show's rectangle covers on the 192 x 108 monitor.
    int left, right;
  };
  // A square show fits the monitor's height: 108 columns in the middle.
  const Case cases[] = {
      {"an object without GUID", Replaced(base, "    GUID={71000001-0000-0000-0000-000000000002}\n", ""), withoutRed, 0, kW},
      {"a root without GUID", Replaced(base, "  GUID={71000001-0000-0000-0000-000000000001}\n", ""), undamaged, 0, kW},
      {"a giant width", Replaced(base, "opt_scr_width=192", "opt_scr_width=2147483647"), nullptr, 0, 0},
      {"a giant width and height",
       Replaced(Replaced(base, "opt_scr_width=192", "opt_scr_width=2147483647"), "opt_scr_height=108", "opt_scr_height=2147483647"),
       undamaged, (kW - kH) / 2, (kW + kH) / 2},
  };
  const fs::path media = Media("timeline");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Pixels> frames = PlayVariant(c.project, media);
    ASSERT_EQ(frames.size(), kMoments.size());
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(kMoments[i]);
      int wrong = 0;
      for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
          // Leaves out the columns next to each edge, where scaling may blend show and bar. For
          // the square show the edges are 42 and 150, so 41 to 43 and 149 to 151 are skipped.
          if (std::abs(x - c.left) < 2 || std::abs(x - c.right) < 2) continue;
          // The left edge belongs to the rectangle, the right one doesn't. The null test comes
          // first because colors may not be dereferenced in the black case.
          const uint32_t expected = c.colors && x >= c.left && x < c.right ? c.colors[i] : kBlack;
          const uint32_t got = frames[i].At(uint32_t(x), uint32_t(y));
          // The counter rises only on a mismatch: the first three are reported with their
          // position, the rest just counted for the check after the loops.
          if (!Near(got, expected, 1) && wrong++ < 3) ADD_FAILURE() << "(" << x << ", " << y << ") is " << Hex(got) << ", not " << Hex(expected);
        }
      EXPECT_EQ(wrong, 0);
    }
  }
}

TEST_F(DamagedShows, APictureThatCannotBeReadGivesThePlaceholder) {
  const std::string garbage = "this is not a picture at all";
  struct Case {
    const char* name;
    const std::string* bytes;
  };
  const Case cases[] = {{"missing", nullptr}, {"undecodable", &garbage}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a folder of its own, so the missing picture can't be supplied by the file of
    // the other case.
    const std::vector<Pixels> frames =
        PlayVariant(Project("timeline"), MediaWithPicture(std::string("media-") + c.name, c.bytes));
    ASSERT_EQ(frames.size(), kMoments.size());
    EXPECT_EQ(CountOf(frames[0], CrossFade(kBack, kRed, 250, 1000)), size_t(kW) * kH);
    EXPECT_EQ(CountOf(frames[1], CrossFade(kRed, kGreen, 750, 1000)), size_t(kW) * kH);
    // The placeholder's background fills most of the slide, its light text
    // the rest; nothing of the picture's yellow.
    EXPECT_EQ(CountOf(frames[2], kYellow), 0u);
    // Half the frame is 10368 pixels; a lower bound is used because the text covers a share that
    // isn't fixed here.
    EXPECT_GT(CountOf(frames[2], kPlaceholderBack), size_t(kW) * kH / 2) << Hex(frames[2].At(0, 0));
  }
}

TEST_F(DamagedShows, ABrokenTimelineEndsThePlayerWithItsBox) {
  const std::string base = Project("timeline");
  struct Case {
    const char* name;
    std::string project;
    std::string box;
  };
  const Case cases[] = {
      {"decreasing times", Replaced(base, "opt_synchpos3=6000", "opt_synchpos3=5000"), "Incorrect time"},
      {"no slides", Replaced(base, "opt_slidescount=4", "opt_slidescount=0"), "No Slides in Presentation"},
      {"too many slides", Replaced(base, "opt_slidescount=4", "opt_slidescount=100001"), "Incorrect slide count"},
  };
  const fs::path media = Media("timeline");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Runs the player itself, not the frames tool, since the box and the exit code are what is
    // judged.
    const TRun run = Player({"-exename", Pack("broken.ovshow", c.project, media)});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    const std::vector<std::string> boxes = Boxes(run.errors);
    // Fatal, because boxes[0] is read below.
    ASSERT_EQ(boxes.size(), 1u) << run.errors;
    // An assertion's text is followed by its unit and line.
    const std::string box = "box: Slideshow Error: " + c.box;
    EXPECT_EQ(boxes[0].substr(0, box.size()), box);
  }
}

TEST_F(DamagedShows, TheFramesToolSaysWhatThePlayerBoxes) {
  const std::string base = Project("timeline");
  const fs::path media = Media("timeline");
  const std::pair<std::string, std::string> cases[] = {
      {Replaced(base, "opt_synchpos3=6000", "opt_synchpos3=5000"), "Incorrect time"},
      {Replaced(base, "opt_slidescount=4", "opt_slidescount=0"), "No Slides in Presentation"},
      {Replaced(base, "opt_slidescount=4", "opt_slidescount=100001"), "Incorrect slide count"},
  };
  for (const auto& [project, text] : cases) {
    SCOPED_TRACE(text);
    // One moment is enough: the show has to be refused, whatever frame is asked for.
    const TFrames played = Frames(Pack("broken.ovshow", project, media), kW, kH, {0});
    EXPECT_EQ(played.run.exitCode, 1);
    // The text may stand anywhere in the tool's errors; the player's box prefix is not required.
    EXPECT_NE(played.run.errors.find(text), std::string::npos) << played.run.errors;
  }
}

TEST_F(DamagedShows, ADamagedContainerEndsThePlayerWithItsBox) {
  const std::string show = Pack("whole.ovshow", Project("timeline"), Media("timeline"));
  const std::string bytes = ReadText(show);
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cuts rely on the packed show having at least 100 bytes; with fewer, the last substr would
  // start out of range and throw.
  const Case cases[] = {
      {"cut in half", bytes.substr(0, bytes.size() / 2)},
      {"cut by one byte", bytes.substr(0, bytes.size() - 1)},
      {"empty", ""},
      {"its last 100 bytes alone", bytes.substr(bytes.size() - 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = (dir_ / "damaged.ovshow").string();
    // The same file is rewritten for each case, and closed by the end of the statement, before the
    // player opens it.
    std::ofstream(name, std::ios::binary | std::ios::trunc) << c.bytes;
    const TRun run = Player({"-exename", name});
    EXPECT_FALSE(run.timedOut);
    EXPECT_EQ(run.exitCode, 1) << run.errors;
    const std::vector<std::string> boxes = Boxes(run.errors);
    ASSERT_EQ(boxes.size(), 1u) << run.errors;
    EXPECT_EQ(boxes[0].rfind("box: Slideshow Error: ", 0), 0u) << boxes[0];
    // The box has to name the file twice. The doubled backslash matches a literal backslash and r
    // in the recorded text, not a carriage return.
    EXPECT_NE(boxes[0].find("\\r\"" + name + "\" or \"" + name + "\""), std::string::npos) << boxes[0];
  }
}

TEST_F(DamagedShows, FlippedBytesNeverCrashOrHang) {
  const std::string show = Pack("whole.ovshow", Project("timeline"), Media("timeline"));
  const std::string bytes = ReadText(show);
  // A fixed seed: the same twelve damaged containers in every run.
  std::mt19937 random(55);
  for (int round = 0; round < 12; ++round) {
    std::string damaged = bytes;
    // Flips one bit at a time, eight times; a bit drawn twice is restored, so fewer may differ in
    // the end. Taking the generator's output by remainder, not through a distribution, keeps the
    // damage equal across standard libraries.
    for (int flip = 0; flip < 8; ++flip) damaged[random() % damaged.size()] ^= char(1u << (random() % 8));
    const std::string name = (dir_ / "flipped.ovshow").string();
    std::ofstream(name, std::ios::binary | std::ios::trunc) << damaged;
    SCOPED_TRACE("round " + std::to_string(round));
    const TFrames played = Frames(name, kW, kH, kMoments);
    EXPECT_FALSE(played.run.timedOut);
    // A flip may hit bytes that don't stop the show, so playing (0) and refusal (1) both pass and
    // the frames aren't compared; another code, such as one from a crash, fails.
    EXPECT_TRUE(played.run.exitCode == 0 || played.run.exitCode == 1) << played.run.exitCode << played.run.errors;
  }
}

}  // namespace
}  // namespace cv::showstest
