/*
 * Moves text and pictures between the program and the system clipboard. Transfers open the
 * clipboard through a counted scope, so they can nest inside a caller's own Open and only the
 * outermost pair reaches the system. Writers fill a movable global block, unlock it and hand it
 * over; an accepted block belongs to the system, a refused one is freed here. Readers lock the
 * system's block and use it before the scope closes. A notifier made in the constructor triggers
 * the change check.
 */
#include "platform/win/winClipbrd.h"

#include <atomic>
#include <cstring>
#include <span>

#include "core/cvCaseFolding.h"
#include "imaging/FastDIB.h"
#include "imaging/SysBitmap.h"
#include "imaging/cvBitmap.h"
#include "imaging/cvImage.h"
#include "platform/win/winApplication.h"
#include "winport/kernel32/kernel32_globalmemory.h"
#include "winport/user32/user32_clipboard.h"

namespace cv {

namespace {

constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kMaskBytes = 12;
constexpr uint32_t kPaletteEntryBytes = 4;
constexpr uint32_t kMaxPaletteBits = 8;
constexpr UINT kClipboardMemoryFlags = GMEM_MOVEABLE | GMEM_DDESHARE;
// A clipboard picture comes from any program: sides and pixel count are
// bounded before the DIB is made.
constexpr int32_t kMaxDibSide = 32768;
constexpr int64_t kMaxDibPixels = int64_t(1) << 26;

std::atomic<TClipboard*> platformClipboard{nullptr};

HWND ApplicationWindow() {
  auto* app = dynamic_cast<TCustomWinApplication*>(GetApplication());
  return app ? app->GetHandle() : nullptr;
}

// A locked global block, unlocked when it goes.
struct LockedBlock {
  HGLOBAL block;
  uint8_t* bytes;
  SIZE_T size;
  // Initialisers run in member order, so bytes is set before size, which is asked only of a block
  // that could be locked.
  explicit LockedBlock(HGLOBAL b)
      : block(b), bytes(b ? static_cast<uint8_t*>(GlobalLock(b)) : nullptr), size(bytes ? GlobalSize(b) : 0) {}
  ~LockedBlock() {
    if (bytes) GlobalUnlock(block);
  }
};

// The clipboard open for one scope: closed when it goes.
struct OpenScope {
  TClipboard* clipboard;
  bool open;
  explicit OpenScope(TClipboard* c) : clipboard(c), open(c->Open()) {}
  ~OpenScope() {
    if (open) clipboard->Close();
  }
};

bool SupportedBitCount(uint16_t bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// Rows are padded to whole 32-bit words: 3 pixels at 24 bits are 72 bits, (72 + 31) / 32 = 3
// words, so 12 bytes.
int64_t PlainStride(int32_t width, int32_t bits) { return ((int64_t(width) * bits + 31) / 32) * 4; }

struct ClipboardUnit {
  ClipboardUnit() { InstallClipboard(); }
  ~ClipboardUnit() {
    SetClipbrd(nullptr);
    Free(platformClipboard.exchange(nullptr));
  }
};

// After the application unit, whose notifier list the clipboard joins.
__attribute__((init_priority(130))) ClipboardUnit clipboardUnit;

}  // namespace

// The colour table is counted at full size for the depth: 8 bits give 40 + 4 * 256 = 1064 bytes
// and 1 bit gives 48. A 32-bit picture with bitfields adds its masks, 52 bytes; a 24-bit one has
// the header alone, 40.
uint32_t DibHeaderLength(const BITMAPINFOHEADER& header) {
  if (header.biBitCount >= 1 && header.biBitCount <= kMaxPaletteBits)
    return kInfoHeaderSize + kPaletteEntryBytes * (uint32_t(1) << header.biBitCount);
  if ((header.biBitCount == 16 || header.biBitCount == 32) && header.biCompression == BI_BITFIELDS)
    return kInfoHeaderSize + kMaskBytes;
  return kInfoHeaderSize;
}

TClipboard::TClipboard() {
  notifier_ = New<TClipbrdNotifier>(TClipbrdNotifyHandler::Of<&TClipboard::NotifierCalled>(this));
  StartSequence();
}

// The notifier goes first so that no clipboard change calls into a half-disposed object. The
// shared pointer is cleared only while it still names this instance; the local copy is needed
// because a failed exchange overwrites its expected value.
void TClipboard::Dispose() {
  cv::Free(notifier_);
  notifier_ = nullptr;
  TClipboard* self = this;
  platformClipboard.compare_exchange_strong(self, nullptr);
  ForgetClipbrd(this);
  TClipbrd::Dispose();
}

void TClipboard::NotifierCalled(TClipbrdNotifier*) { CheckChanged(); }

// Only the outermost call opens the system clipboard and starts a new period for EmptyOnce. A
// failure leaves the count untouched, so only a true result needs a matching Close.
bool TClipboard::Open() {
  if (openCount_ == 0) {
    HWND window = ApplicationWindow();
    if (!OpenClipboard(window)) return false;
    owner_ = window;
    emptied_ = false;
  }
  ++openCount_;
  return true;
}

void TClipboard::Close() {
  if (openCount_ <= 0) return;
  if (--openCount_ == 0) {
    CloseClipboard();
    owner_ = nullptr;
  }
}

void TClipboard::Clear() {
  if (!Open()) return;
  EmptyClipboard();
  Close();
}

// A second call in the same open period does nothing. The Open inside Clear is nested here, so it
// does not reset the flag.
void TClipboard::EmptyOnce() {
  if (openCount_ > 0 && !emptied_) {
    Clear();
    emptied_ = true;
  }
}

uint32_t TClipboard::GetSequenceNumber() { return GetClipboardSequenceNumber(); }

void TClipboard::PutText(const std::u16string& text) {
  OpenScope scope(this);
  if (!scope.open) return;
  // Nothing is written when the block cannot be had; the content stays.
  HGLOBAL block = GlobalAlloc(kClipboardMemoryFlags, (text.size() + 1) * sizeof(char16_t));
  if (!block) return;
  {
    // This inner scope ends the lock before SetClipboardData takes the block over.
    LockedBlock locked(block);
    if (!locked.bytes) {
      GlobalFree(block);
      return;
    }
    std::memcpy(locked.bytes, text.data(), text.size() * sizeof(char16_t));
    std::memset(locked.bytes + text.size() * sizeof(char16_t), 0, sizeof(char16_t));
  }
  Clear();
  // A block the clipboard refused is still ours.
  if (!SetClipboardData(CF_UNICODETEXT, block)) GlobalFree(block);
}

void TClipboard::GetText(std::u16string& text) {
  text.clear();
  OpenScope scope(this);
  if (!scope.open) return;
  // Declared after the scope and so destroyed before it: the block is unlocked while the clipboard
  // is still open. It stays the system's and is not freed here.
  LockedBlock locked(GetClipboardData(CF_UNICODETEXT));
  if (!locked.bytes) return;
  // The text ends at its NUL, or at the end of the block when another
  // program left none.
  const auto* units = reinterpret_cast<const char16_t*>(locked.bytes);
  size_t count = locked.size / sizeof(char16_t), n = 0;
  while (n < count && units[n]) ++n;
  text.assign(units, n);
}

bool TClipboard::TextEquals(const std::u16string& text, bool ignoreCase) {
  OpenScope scope(this);
  if (!scope.open) return false;
  LockedBlock locked(GetClipboardData(CF_UNICODETEXT));
  if (!locked.bytes) return false;
  const auto* units = reinterpret_cast<const char16_t*>(locked.bytes);
  size_t count = locked.size / sizeof(char16_t);
  // Guards the loop and the view below, which read text.size() units from the block.
  if (count < text.size()) return false;
  for (size_t i = 0; i < text.size(); ++i)
    if (units[i] == 0) return false;
  std::u16string_view head(units, text.size());
  return ignoreCase ? SameTextFolded(head, text) : head == std::u16string_view(text);
}

void TClipboard::PutBitmap(TImage* picture) {
  if (!picture || !picture->Store) return;
  auto* bitmap = dynamic_cast<TDibBitmap*>(picture->Store->GetBitmap(0, nullptr, &TDibBitmap::ClassInfo));
  TFastDIB* dib = bitmap ? bitmap->DIB : nullptr;
  if (!dib || dib->Width() <= 0 || dib->AbsHeight <= 0 || !dib->Bits) return;
  OpenScope scope(this);
  if (!scope.open) return;
  EmptyOnce();
  BITMAPINFOHEADER header = dib->Info.Header;
  uint32_t headerLength = DibHeaderLength(header);
  uint64_t imageSize = uint64_t(dib->BytesPerLine) * uint64_t(dib->AbsHeight);
  header.biSizeImage = static_cast<DWORD>(imageSize);
  HGLOBAL block = GlobalAlloc(kClipboardMemoryFlags, headerLength + imageSize);
  if (!block) return;
  {
    LockedBlock locked(block);
    if (!locked.bytes) {
      GlobalFree(block);
      return;
    }
    std::memcpy(locked.bytes, &header, kInfoHeaderSize);
    // The masks or colour table follow the header in the DIB's record.
    std::memcpy(locked.bytes + kInfoHeaderSize, reinterpret_cast<const uint8_t*>(&dib->Info) + kInfoHeaderSize,
                headerLength - kInfoHeaderSize);
    std::memcpy(locked.bytes + headerLength, dib->Bits, imageSize);
  }
  if (!SetClipboardData(CF_DIB, block)) GlobalFree(block);
}

// Sides, depth and compression are checked before the DIB is sized from them, since another
// program supplied the numbers.
bool TClipboard::ReadDib(TFastDIB* dib) {
  OpenScope scope(this);
  if (!scope.open) return false;
  LockedBlock locked(GetClipboardData(CF_DIB));
  if (!locked.bytes || locked.size < kInfoHeaderSize) return false;
  BITMAPINFOHEADER header;
  std::memcpy(&header, locked.bytes, kInfoHeaderSize);
  // A negative height marks a top-down picture. It is widened before negation because -2147483648
  // has no positive 32-bit counterpart.
  int64_t height = header.biHeight < 0 ? -int64_t(header.biHeight) : header.biHeight;
  if (header.biSize < kInfoHeaderSize || !SupportedBitCount(header.biBitCount) || header.biWidth <= 0 ||
      height <= 0 || header.biWidth > kMaxDibSide || height > kMaxDibSide ||
      int64_t(header.biWidth) * height > kMaxDibPixels)
    return false;
  if ((header.biCompression == BI_RLE8 && header.biBitCount != 8) ||
      (header.biCompression == BI_RLE4 && header.biBitCount != 4))
    return false;
  uint32_t headerLength = DibHeaderLength(header);
  // Keeps the later subtraction, locked.size - headerLength, from wrapping round.
  if (headerLength > locked.size) return false;
  // The record the DIB is sized from: the header, and the table or masks
  // as far as the block holds them.
  TDibInfo info{};
  std::memcpy(&info, locked.bytes, std::min<size_t>(headerLength, sizeof(info)));
  info.Header.biSize = kInfoHeaderSize;
  if (header.biBitCount <= kMaxPaletteBits) info.Header.biClrUsed = 0;
  dib->SetSizeFromInfo(reinterpret_cast<const BITMAPINFO*>(&info));
  if (dib->Width() <= 0 || dib->AbsHeight <= 0 || !dib->Bits) return false;
  if (header.biBitCount <= kMaxPaletteBits)
    std::memcpy(dib->Colors, info.Colors, sizeof(RGBQUAD) * (size_t(1) << header.biBitCount));
  std::span<const uint8_t> pixels(locked.bytes + headerLength, locked.size - headerLength);
  if (header.biCompression == BI_RLE8) {
    dib->DecodeRLE8(pixels);
  } else if (header.biCompression == BI_RLE4) {
    dib->DecodeRLE4(pixels);
  } else {
    uint64_t wanted = header.biSizeImage;
    // An uncompressed picture may leave its image size 0, and it is then computed from the rows: 2
    // rows of 12 bytes make 24.
    if (wanted == 0) wanted = dib->BytesPerLine > 0 ? uint64_t(dib->BytesPerLine) * uint64_t(dib->AbsHeight)
                                                    : uint64_t(PlainStride(header.biWidth, header.biBitCount)) *
                                                          uint64_t(height);
    uint64_t room = uint64_t(dib->BytesPerLine) * uint64_t(dib->AbsHeight);
    // The stated size, the DIB's buffer and the bytes present each limit the copy. With 24 wanted,
    // room for 24 and 20 in the block, 20 are copied and the rest of the buffer is left as it was.
    std::memcpy(dib->Bits, pixels.data(), std::min<uint64_t>({wanted, room, pixels.size()}));
  }
  return true;
}

TImage* TClipboard::GetBitmap() {
  auto dib = TRef<TFastDIB>::Adopt(New<TFastDIB>());
  if (!ReadDib(dib.Get()) || dib->Width() <= 0 || dib->AbsHeight <= 0) return nullptr;
  return BitmapToImage(WrapFastDIB(dib.Detach(), true), true, u"");
}

TClipboard* GetClipboard() { return platformClipboard.load(); }

// The pointer is emptied before the old instance is freed, so GetClipboard answers nil, not a
// dying object, until the new one is stored.
void InstallClipboard() {
  Free(platformClipboard.exchange(nullptr));
  auto* clipboard = New<TClipboard>();
  platformClipboard.store(clipboard);
  SetClipbrd(clipboard);
}

}  // namespace cv
