// The clipboard on the window platform: text as CF_UNICODETEXT and
// pictures as CF_DIB, opened for the application window with nesting, and
// a clipboard notifier that checks for changes on every WM_CLIPBOARDUPDATE.
// The start-up step installs the one instance for the platform and as the
// neutral clipboard.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win/cvClipbrd.h"
#include "winport/gdi32/gdi32_bitmaps.h"
#include "winport/user32/user32_windows.h"

namespace cv {

class TClipbrdNotifier;
class TFastDIB;

// The length of a DIB's header with its colour table or masks.
uint32_t DibHeaderLength(const BITMAPINFOHEADER& header);

class TClipboard : public TClipbrd {
 public:
  TClipboard();

  void GetText(std::u16string& text) override;
  void PutText(const std::u16string& text) override;
  void PutBitmap(TImage* picture) override;
  uint32_t GetSequenceNumber() override;
  bool TextEquals(const std::u16string& text, bool ignoreCase) override;
  TImage* GetBitmap() override;

  virtual void Clear();
  virtual void Close();
  virtual bool Open();

  int32_t OpenCount() const { return openCount_; }
  HWND OwnerWindow() const { return owner_; }

 protected:
  void Dispose() override;

 private:
  // Clears the clipboard once per open period.
  void EmptyOnce();
  void NotifierCalled(TClipbrdNotifier* sender);
  // Fills the DIB from the clipboard's CF_DIB; false when there is none or
  // it is not a picture the DIB can hold.
  bool ReadDib(TFastDIB* dib);

  int32_t openCount_;
  HWND owner_;
  bool emptied_;
  TClipbrdNotifier* notifier_;
};

// The platform's instance (borrowed), or nil.
TClipboard* GetClipboard();
// The start-up step: releases a previous instance and installs a new one.
void InstallClipboard();

}  // namespace cv
