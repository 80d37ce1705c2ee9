// Test tool: loads a file into the INI tree and saves the tree back in the
// dialect (UTF-8 with byte-order mark, CR LF line ends).
//   iniround IN OUT
#include <cstdio>
#include <string>

#include "core/SysObj.h"
#include "core/cvIni.h"
#include "core/cvIniParser2.h"
#include "core/cxFileStream.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: iniround IN OUT\n");
    return 2;
  }
  // Names on this system are UTF-8 bytes.
  std::u16string in = cv::ValidUtf8Bytes(argv[1]).ToUnicode();
  std::u16string out = cv::ValidUtf8Bytes(argv[2]).ToUnicode();
  cv::TRef<cv::TStream> source = cv::TRef<cv::TStream>::Adopt(cv::OpenFileRead(in));
  if (!source) {
    std::fprintf(stderr, "iniround: cannot open %s\n", argv[1]);
    return 1;
  }
  cv::TRef<cv::TIniFile> tree = cv::TRef<cv::TIniFile>::Adopt(cv::New<cv::TIniFile>());
  if (!tree->LoadFromStream(source.Get())) {
    std::fprintf(stderr, "iniround: cannot read the text of %s\n", argv[1]);
    return 1;
  }
  if (!tree->SaveToFile(out)) {
    std::fprintf(stderr, "iniround: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
