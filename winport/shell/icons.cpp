/*
 * Serves the stock icons of two Windows libraries from the PNG files of installed icon themes.
 * ExtractIconExW recognises the library by its file name and looks the icon number up in that
 * library's table, which gives theme icon names in order of preference. The theme folders are then
 * probed until a file can be read and decoded, and its pixels are registered as an icon handle.
 * Nothing is cached, so each request searches the folders again.
 */
#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "winport/internal/cursors.h"
#include "winport/internal/handles.h"
#include "winport/internal/paths.h"
#include "winport/internal/utf.h"
#include "winport/kernel32/kernel32.h"
#include "winport/shell/shell_icons.h"

namespace {

constexpr int kLargeSide = 32;
constexpr int kSmallSide = 16;
// Icons of a theme are small; anything beyond these is not read.
constexpr off_t kMaxIconFileSize = 4 << 20;
// At this limit an image decodes to 512 * 512 * 4 bytes, 1 MiB.
constexpr png_uint_32 kMaxIconSide = 512;
// The folders of an icon theme's sizes, nearest first for each request.
constexpr int kThemeSizes[] = {16, 22, 24, 32, 48, 64, 96, 128, 256, 512};
constexpr const char* kThemes[] = {"Adwaita", "hicolor"};
constexpr const char* kContexts[] = {"legacy", "status", "places", "devices", "mimetypes", "apps"};

constexpr const char* kSystemLibrary = "imageres.dll";
constexpr const char* kShellLibrary = "shell32.dll";

// An icon the system asks for, by its number in one of the libraries, and
// the theme names that draw it, best first. The system library's icons go
// by resource id (index -id), the shell library's by position.
struct ThemeIcon {
  int number;
  // Unused places must be null and come last, because the search stops at the first null.
  const char* names[3];
};

constexpr ThemeIcon kSystemIcons[] = {
    {98, {"dialog-error", nullptr, nullptr}},
    {84, {"dialog-warning", nullptr, nullptr}},
    {99, {"dialog-question", nullptr, nullptr}},
    {81, {"dialog-information", nullptr, nullptr}},
    {4, {"folder", nullptr, nullptr}},
    {15, {"application-x-executable", nullptr, nullptr}},
    {2, {"text-x-generic", nullptr, nullptr}},
    {143, {"folder-remote", nullptr, nullptr}},
    {75, {"drive-harddisk", nullptr, nullptr}},
    {35, {"drive-removable-media", nullptr, nullptr}},
    {36, {"drive-harddisk-system", "drive-harddisk", nullptr}},
    {32, {"drive-harddisk", nullptr, nullptr}},
    {33, {"network-server", "folder-remote", nullptr}},
    {30, {"drive-optical", "media-optical", "drive-harddisk"}},
    {34, {"media-flash", "drive-harddisk", nullptr}},
};

// The classic library's numbers of the same pictures (its icon 5 is the
// one that stands for every icon it lacks).
constexpr ThemeIcon kShellIcons[] = {
    {1, {"text-x-generic", nullptr, nullptr}},
    {3, {"folder", nullptr, nullptr}},
    {4, {"folder", nullptr, nullptr}},
    {5, {"application-x-executable", nullptr, nullptr}},
    {8, {"drive-removable-media", nullptr, nullptr}},
    {9, {"drive-harddisk", nullptr, nullptr}},
    {10, {"network-server", "folder-remote", nullptr}},
    {11, {"drive-optical", "media-optical", "drive-harddisk"}},
    {12, {"drive-optical", "media-optical", "drive-harddisk"}},
    {13, {"media-flash", "drive-harddisk", nullptr}},
    {172, {"folder-remote", nullptr, nullptr}},
};

template <size_t N>
const ThemeIcon* FindIcon(const ThemeIcon (&table)[N], int number) {
  for (const ThemeIcon& icon : table)
    if (icon.number == number) return &icon;
  return nullptr;
}

std::string FileNameOf(LPCWSTR file) {
  std::u16string name(file);
  size_t cut = name.find_last_of(u"\\/");
  if (cut != std::u16string::npos) name.erase(0, cut + 1);
  // Lower case lets the library be named in any case: C:\Windows\System32\SHELL32.DLL gives
  // shell32.dll. Values from 0x80 up are left alone, as std::tolower is undefined for those beyond
  // unsigned char.
  for (char16_t& c : name) c = static_cast<char16_t>(c < 0x80 ? std::tolower(c) : c);
  return winport::ToUtf8(name);
}

std::vector<std::string> IconFolders() {
  // The order here is the order of search: the user's data folder, the system's data folders, then
  // ~/.icons. Empty and relative entries are dropped, so XDG_DATA_DIRS=/opt/share::share adds just
  // /opt/share/icons.
  std::vector<std::string> folders;
  const char* home = std::getenv("HOME");
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (dataHome && dataHome[0] == '/')
    folders.push_back(std::string(dataHome) + "/icons");
  else if (home && home[0] == '/')
    folders.push_back(std::string(home) + "/.local/share/icons");
  const char* dataDirs = std::getenv("XDG_DATA_DIRS");
  std::string dirs = dataDirs && *dataDirs ? dataDirs : "/usr/local/share:/usr/share";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    if (!dir.empty() && dir[0] == '/') folders.push_back(dir + "/icons");
    // After the last entry this is dirs.size() + 1, which ends the loop.
    start = end + 1;
  }
  if (home && home[0] == '/') folders.push_back(std::string(home) + "/.icons");
  return folders;
}

bool ReadIconFile(const std::string& path, std::vector<unsigned char>& bytes) {
  // O_NONBLOCK keeps the open from hanging on a FIFO with an icon's name. The type and size are
  // then checked on the open descriptor, so they belong to the very file that is read.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= kMaxIconFileSize;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // An error, or a file that became shorter since fstat; the byte count below then makes the
      // read fail.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ok = done == bytes.size();
  }
  close(fd);
  return ok;
}

// A PNG as an icon of the platform: straight-alpha B, G, R, A pixels.
std::shared_ptr<winport::Cursor> DecodeIcon(const std::vector<unsigned char>& bytes) {
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return nullptr;
  // From here on the image holds libpng's state, so a return without a finished read has to free
  // it.
  if (image.width == 0 || image.height == 0 || image.width > kMaxIconSide || image.height > kMaxIconSide) {
    png_image_free(&image);
    return nullptr;
  }
  // Set after the header is read, since reading it fills in the file's own format; libpng converts
  // to the one given here.
  image.format = PNG_FORMAT_BGRA;
  auto icon = std::make_shared<winport::Cursor>();
  icon->width = static_cast<int>(image.width);
  icon->height = static_cast<int>(image.height);
  icon->pixels.resize(static_cast<size_t>(image.width) * image.height);
  // A stride of 0 means rows without padding, which fits the width * height array.
  if (!png_image_finish_read(&image, nullptr, icon->pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return nullptr;
  }
  return icon;
}

// The sizes to try for a side: the nearest larger first, then smaller ones.
std::vector<int> SizeOrder(int side) {
  // For 32 this gives 32, 48, 64, 96, 128, 256, 512, then 24, 22, 16. For 16 there is nothing
  // smaller, and the order is that of the table.
  std::vector<int> order;
  for (int size : kThemeSizes)
    if (size >= side) order.push_back(size);
  for (int i = static_cast<int>(sizeof(kThemeSizes) / sizeof(kThemeSizes[0])) - 1; i >= 0; --i)
    if (kThemeSizes[i] < side) order.push_back(kThemeSizes[i]);
  return order;
}

// The loops rank a match by name, then theme, size, folder and context: a poor size of the first
// name wins over an exact size of the second. A name can cost 2 * 10 * 6 = 120 probes in each
// folder. The picture is not scaled, so its sides may differ from the one asked for.
HICON ThemeIconHandle(const ThemeIcon& entry, int side) {
  std::vector<std::string> folders = IconFolders();
  for (const char* name : entry.names) {
    if (!name) break;
    for (const char* theme : kThemes)
      for (int size : SizeOrder(side))
        for (const std::string& folder : folders)
          for (const char* context : kContexts) {
            std::string path = folder + "/" + theme + "/" + std::to_string(size) + "x" + std::to_string(size) + "/" +
                               context + "/" + name + ".png";
            std::vector<unsigned char> bytes;
            // An unreadable file, like one that does not decode, just moves the search on to the
            // next candidate.
            if (!ReadIconFile(path, bytes)) continue;
            if (auto icon = DecodeIcon(bytes)) return static_cast<HICON>(winport::RegisterHandle(icon));
          }
  }
  return nullptr;
}

}  // namespace

UINT ExtractIconExW(LPCWSTR file, int index, HICON* large, HICON* small, UINT count) {
  if (!file) return 0;
  std::string name = FileNameOf(file);
  bool system = name == kSystemLibrary, shell = name == kShellLibrary;
  if (!system && !shell) return 0;
  // -1 asks for the number of icons only when both arrays are absent; with an array it means the
  // icon whose id is 1.
  if (index == -1 && !large && !small)
    return static_cast<UINT>(system ? sizeof(kSystemIcons) / sizeof(kSystemIcons[0])
                                    : sizeof(kShellIcons) / sizeof(kShellIcons[0]));
  // The system library's icons go by resource id only; the shell library
  // has the same numbers as positions and as ids.
  UINT extracted = 0;
  // A negative index names one icon by id, so -98 in imageres.dll gives dialog-error; other
  // indexes run on by position. In shell32.dll, index 4 with count 3 finds entries 4 and 5 but no
  // 6, so at most 2 icons are extracted.
  for (UINT i = 0; i < count; ++i) {
    int number = index < 0 ? -index : index + static_cast<int>(i);
    if (index < 0 && i > 0) break;
    if (system && index >= 0) break;
    const ThemeIcon* entry = system ? FindIcon(kSystemIcons, number) : FindIcon(kShellIcons, number);
    if (!entry) break;
    bool got = false;
    if (large) {
      large[i] = ThemeIconHandle(*entry, kLargeSide);
      got = large[i] != nullptr;
    }
    if (small) {
      small[i] = ThemeIconHandle(*entry, kSmallSide);
      got = got || small[i] != nullptr;
    }
    // One of the two sizes is enough for the icon to count, and the other's slot is then null.
    // With neither, the rest of the request is dropped.
    if (!got) break;
    ++extracted;
  }
  return extracted;
}
