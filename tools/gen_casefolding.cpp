// Writes the run tables of the case-folding unit from the Unicode data.
//   gen_casefolding UNICODE-DATA-FOLDER OUTPUT-FILE
#include <cstdio>
#include <fstream>

#include "tools/UnicodeCaseData.h"

// Exit codes: 2 for wrong usage, 1 for bad data or a failed write, 0 for success.
int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s UNICODE-DATA-FOLDER OUTPUT-FILE\n", argv[0]);
    return 2;
  }
  using namespace cv::tools;
  try {
    std::string folder = argv[1];
    std::string caseFolding = folder + "/CaseFolding.txt";
    std::string ages = folder + "/DerivedAge.txt";
    std::string text = TableSource(PackRuns(ReadFoldings(caseFolding, ages, 'C')),
                                   PackRuns(ReadFoldings(caseFolding, ages, 'S')));
    // Opened only after both tables are built, so unreadable or malformed data leaves an existing
    // output file as it was.
    std::ofstream out(argv[2], std::ios::binary);
    out << text;
    // The open is not tested on its own: a failed open or write leaves the stream failed, and that
    // state is still there after the flush.
    if (!out.flush()) {
      std::fprintf(stderr, "cannot write %s\n", argv[2]);
      return 1;
    }
  } catch (const TUnicodeDataError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
