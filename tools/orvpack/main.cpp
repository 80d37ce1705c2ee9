// orvpack: writes a packed show container.
//   orvpack -o OUT [--host FILE] [--older] [--no-protection] [--allow-modify]
//           [--version TEXT] --entry NAME SOURCE MODE [--entry ...]
// NAME is the entry's name in the directory, SOURCE the file whose bytes it
// holds, MODE 0 (stored), 1 (deflated) or 2 (scrambled).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "core/cvUTF8.h"
#include "tools/orvpack/OrvPacker.h"

namespace {

// The stream buffer iterators copy every byte, white space included. An empty file succeeds with
// no bytes.
bool ReadWholeFile(const std::string& name, std::vector<uint8_t>& bytes) {
  std::ifstream in(name, std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

int Usage() {
  std::cerr << "usage: orvpack -o OUT [--host FILE] [--older] [--no-protection] [--allow-modify]\n"
               "               [--version TEXT] --entry NAME SOURCE MODE [--entry NAME SOURCE MODE ...]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace cv::orvpack;
  std::string output;
  std::vector<uint8_t> host;
  std::vector<TPackEntry> entries;
  TPackOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // True when at least count arguments follow the current one. With argc 5 and i 3, more(1)
    // holds and more(2) does not; an option short of values then falls through to the usage text.
    auto more = [&](int count) { return i + count < argc; };
    if (arg == "-o" && more(1)) {
      output = argv[++i];
    } else if (arg == "--host" && more(1)) {
      // Without a host the vector stays empty and the first entry starts at position 0.
      if (!ReadWholeFile(argv[++i], host)) {
        std::cerr << "orvpack: cannot read " << argv[i] << "\n";
        return 1;
      }
    } else if (arg == "--older") {
      options.form = TTrailerForm::Older;
    } else if (arg == "--no-protection") {
      options.protection = false;
    } else if (arg == "--allow-modify") {
      options.allowModify = true;
    } else if (arg == "--version" && more(1)) {
      options.version = cv::Utf8ToUtf16(argv[++i]);
    } else if (arg == "--entry" && more(3)) {
      TPackEntry entry;
      entry.name = cv::Utf8ToUtf16(argv[i + 1]);
      if (!ReadWholeFile(argv[i + 2], entry.data)) {
        std::cerr << "orvpack: cannot read " << argv[i + 2] << "\n";
        return 1;
      }
      char* end = nullptr;
      long mode = std::strtol(argv[i + 3], &end, 10);
      // Text left after the number, as in "1x", is refused, and so is a mode outside 0 to 2,
      // although TPackEntry itself allows others.
      if (!end || *end || mode < 0 || mode > 2) return Usage();
      entry.mode = static_cast<int32_t>(mode);
      entries.push_back(std::move(entry));
      // Skips name, source and mode; the loop adds one more. An --entry at index 4 uses 5 to 7,
      // and reading goes on at 8.
      i += 3;
    } else {
      return Usage();
    }
  }
  // Checked after the loop, since options may come in any order.
  if (output.empty() || entries.empty()) return Usage();
  std::vector<uint8_t> container = PackContainer(host, entries, options);
  // Opening empties an existing file, so it waits until all inputs are read and the container is
  // complete in memory.
  std::ofstream out(output, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(container.data()), static_cast<std::streamsize>(container.size()));
  if (!out) {
    std::cerr << "orvpack: cannot write " << output << "\n";
    return 1;
  }
  return 0;
}
