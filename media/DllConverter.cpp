/*
 * Binds a decoder library's exports to function pointers and feeds the PCM it produces into the
 * normal converter path. The plug-in reads the stream through DecoderCallbacks and pushes PCM
 * through WriteToBuffer into decoded_, which ConvertStep hands to the base converter as its input.
 * Open makes the decoder handle; the next Open or Dispose frees it through the same plug-in.
 */
#include "media/DllConverter.h"

#include <cstring>
#include <new>

#include "winport/kernel32/kernel32_modules.h"

namespace cv {

namespace {

constexpr WORD kPcmBytesPerSample = 2;
constexpr WORD kPcmBits = 16;
constexpr uint32_t kDecoderParameter = 0;

template <class F>
F ResolveExport(HMODULE module, const char* name) {
  return reinterpret_cast<F>(GetProcAddress(module, name));
}

// The plug-in's write function: appends its PCM to the converter's decoded
// buffer. Nothing may unwind into the plug-in; PCM that finds no memory is
// dropped.
uint32_t WriteToBuffer(void* userData, const void* pcm, uint32_t count) {
  // This is the decoded_ that Open passed to NewDecoder, so that buffer must outlive the decoder.
  auto* buffer = static_cast<TLocalBuffer*>(userData);
  if (!pcm || count == 0) return buffer->Count();
  try {
    if (buffer->FreeSpace() < count) buffer->Grow(count);
  } catch (const std::bad_alloc&) {
    return buffer->Count();
  }
  std::memcpy(buffer->WritePointer(), pcm, count);
  buffer->Commit(count);
  // The answer is the buffer's whole count, not the count of this call.
  return buffer->Count();
}

}  // namespace

TDllDec::TDllDec(const std::u16string& path) {
  module_ = LoadLibraryW(path.c_str());
  if (!module_) return;
  getMediaInfo_ = ResolveExport<TGetMediaInfoFunction>(module_, "GetMediaInfo");
  createDecoder_ = ResolveExport<TCreateDecoderFunction>(module_, "CreateDecoder");
  destroyDecoder_ = ResolveExport<TDestroyDecoderFunction>(module_, "DestroyDecoder");
  decode_ = ResolveExport<TDecodeFunction>(module_, "Decode");
  setPosition_ = ResolveExport<TSetPositionFunction>(module_, "SetPosition");
  // NewDecoder, FreeDecoder, DecodeNext and Seek call through these pointers without a test, so a
  // caller checks Loaded() first.
  loaded_ = getMediaInfo_ && createDecoder_ && destroyDecoder_ && decode_ && setPosition_;
  if (!loaded_) {
    FreeLibrary(module_);
    module_ = nullptr;
  }
}

void TDllDec::Dispose() {
  if (module_) FreeLibrary(module_);
  module_ = nullptr;
  loaded_ = false;
  TRefObject::Dispose();
}

bool TDllDec::GetInfo(TStream* stream, TMediaInfo& info, const TDecoderCallbacks* callbacks) {
  std::memset(&info, 0, sizeof(info));
  if (!loaded_) return false;
  uint32_t lengthMs = 0;
  uint32_t dataOffset = 0;
  // The plug-in writes the wave format straight into the info; the format code stays zero for the
  // caller to set.
  if (getMediaInfo_(stream, callbacks, &lengthMs, &dataOffset, &info.Format) == 0) return false;
  info.DurationMs = static_cast<int32_t>(lengthMs);
  info.DataOffset = dataOffset;
  return true;
}

void* TDllDec::NewDecoder(TStream* stream, const TDecoderCallbacks* callbacks, void* userData,
                          TDecoderWriteFunction write) {
  return createDecoder_(stream, callbacks, kDecoderParameter, userData, write);
}

void TDllDec::FreeDecoder(void* decoder) { destroyDecoder_(decoder); }

void TDllDec::DecodeNext(void* decoder) { decode_(decoder); }

uint32_t TDllDec::Seek(void* decoder, uint32_t positionMs) {
  // One variable carries the request in and the answer out: asked for 5000, a plug-in may write
  // back 4980, which is returned.
  setPosition_(decoder, &positionMs);
  return positionMs;
}

TDllConverter::TDllConverter(TDllDec* plugin) : plugin_(plugin), decoded_(New<TLocalBuffer>()) {
  SetBlockSize(kDllBlockSize);
}

void TDllConverter::Dispose() {
  // The decoder goes first, since it still points at decoded_ and its code lives in the plug-in
  // released below.
  if (decoder_) plugin_->FreeDecoder(decoder_);
  decoder_ = nullptr;
  cv::Free(decoded_);
  decoded_ = nullptr;
  plugin_.Reset();
  TWavConverter::Dispose();
}

bool TDllConverter::Open(const TMediaInfo& info) {
  bool result = TWavConverter::Open(info);
  const WAVEFORMATEX& source = info.Format;
  // The PCM is taken as 16 bit whatever the source says: 2 channels at 44100 give a block of 4
  // bytes and 176400 bytes a second.
  const auto blockAlign = static_cast<WORD>(source.nChannels * kPcmBytesPerSample);
  decoded_->SetFormat({source.wFormatTag, source.nChannels, source.nSamplesPerSec,
                       source.nSamplesPerSec * blockAlign, blockAlign, kPcmBits, source.cbSize});
  decoded_->Grow(BlockSize());
  if (decoder_) plugin_->FreeDecoder(decoder_);
  decoder_ = plugin_->NewDecoder(Stream(), &DecoderCallbacks, decoded_, WriteToBuffer);
  return result;
}

// The argument is not used. A decode call may add nothing, yet PCM left from earlier steps is
// still passed on; an empty decoded_ gives false.
bool TDllConverter::ConvertStep(TLocalBuffer*) {
  if (decoder_) plugin_->DecodeNext(decoder_);
  if (decoded_->Count() == 0) return false;
  return TWavConverter::ConvertStep(decoded_);
}

void TDllConverter::Seek(uint32_t ms) {
  if (!decoder_) return;
  // Sound of the old position is dropped before the plug-in moves, so anything it writes while
  // seeking is kept.
  InBuffer()->Clear();
  decoded_->Clear();
  OutBuffer()->Clear();
  SetTimeMs(plugin_->Seek(decoder_, ms));
}

}  // namespace cv
