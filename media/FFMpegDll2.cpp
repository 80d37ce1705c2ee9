/*
 * Loads the FFmpeg libraries at run time and builds on them a demultiplexer, a video decoder and
 * an audio decoder that read from a TStream. EnsureFFmpegLoaded has to answer true first, because
 * until then the pointers in ff are null; both decoders' Open methods begin with it. Each decoder
 * owns a TFFAVStream, which sends the packets of one chosen stream to the codec; the frames taken
 * out are timed in microseconds from the stream's start, and sound is converted to the output
 * format. A process-wide LoadState holds the load result and the hardware device, shared by
 * counting users.
 */
#include "media/FFMpegDll2.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/cvLog.h"
#include "core/cvUTF8.h"
#include "core/cxExceptions.h"
#include "winport/kernel32/kernel32_modules.h"

namespace cv {

namespace ff {
// The list in FFMpegEntries.inc is expanded twice: here into one null pointer for each function,
// typed from FFmpeg's own declaration, and below into the rows of kEntries, which hold the
// addresses of these pointers. A function added to the list is thereby declared, resolved and
// cleared.
#define CV_FF_ENTRY(library, name) decltype(&::name) name = nullptr;
#include "media/FFMpegEntries.inc"
#undef CV_FF_ENTRY
}  // namespace ff

namespace {

constexpr const char16_t* kUtilsUnit = u"_MyUtils";
constexpr int kLoadFunctionLine = 49;
constexpr const char16_t* kUnit = u"FFMpegDll2";
constexpr int kNilStreamLine = 589;
constexpr int kNotVideoLine = 1066;
constexpr int kNotAudioLine = 1762;
constexpr int64_t kMicroseconds = 1000000;
constexpr AVRational kMicrosecondBase{1, 1000000};
constexpr int32_t kMaxThreads = 8;
// Room added to the resampler's output for the samples it holds back.
constexpr int32_t kResampleSlack = 256;
constexpr int kAspectReduceBound = 1048576;
constexpr int32_t kBgra32PixelFormat = AV_PIX_FMT_BGRA;
// A clip or a sound is one file of the show: only the single-file containers
// that clips and sounds come in are demultiplexed, never a playlist, a
// concatenation or a format that opens other files.
constexpr const char* kAllowedFormats =
    "mov,mp4,matroska,webm,avi,mpegts,mpeg,flv,asf,ogg,gif,"
    "mp3,aac,flac,wav,w64,ac3,eac3,dts,amr,ape,wv,tta,mpc,mpc8,aiff,au,caf";

struct TEntry {
  TLibrary library;
  const char* name;
  void** pointer;
};

const TEntry kEntries[] = {
#define CV_FF_ENTRY(library, name) {library, #name, reinterpret_cast<void**>(&ff::name)},
#include "media/FFMpegEntries.inc"
#undef CV_FF_ENTRY
};

// Every entry point the system calls is required.
void ResolveAll(HMODULE module, TLibrary library) {
  // The first missing name raises an assertion, which EnsureFFmpegLoaded catches and reports as
  // FFmpeg not being available.
  for (const TEntry& e : kEntries)
    if (e.library == library) ResolveFfmpegFunction(module, e.name, e.pointer, false);
}
void ClearAll(TLibrary library) {
  for (const TEntry& e : kEntries)
    if (e.library == library) *e.pointer = nullptr;
}

void ResolveAvUtil(HMODULE m) {
  ResolveAll(m, avUtil);
  // FFmpeg writes its own messages to standard error; only fatal ones remain.
  ff::av_log_set_level(AV_LOG_FATAL);
}
void ResolveAvCodec(HMODULE m) { ResolveAll(m, avCodec); }
void ResolveAvFormat(HMODULE m) { ResolveAll(m, avFormat); }
void ResolveSwResample(HMODULE m) { ResolveAll(m, swResample); }
void ResolveSwScale(HMODULE m) { ResolveAll(m, swScale); }
void ResolveNothing(HMODULE) {}
void ClearAvUtil() { ClearAll(avUtil); }
void ClearAvCodec() { ClearAll(avCodec); }
void ClearAvFormat() { ClearAll(avFormat); }
void ClearSwResample() { ClearAll(swResample); }
void ClearSwScale() { ClearAll(swScale); }
void ClearNothing() {}

HMODULE DefaultLoader(const std::u16string& path) { return LoadLibraryW(reinterpret_cast<LPCWSTR>(path.c_str())); }
void* DefaultResolver(HMODULE module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}
int DefaultHwCreate(AVBufferRef** context, AVHWDeviceType type) {
  return ff::av_hwdevice_ctx_create(context, type, nullptr, nullptr, 0);
}

// The first mutex guards the load attempt and its result, deviceLock the making and releasing of
// the device. EnsureFFmpegLoaded lets go of the first before it sets up the device, because that
// calls EnsureFFmpegLoaded again and a std::mutex cannot be locked twice by one thread.
struct LoadState {
  std::mutex lock;
  TFFLoader* loader = nullptr;
  TFFmpegSettings settings;
  bool attempted = false;
  bool loaded = false;
  std::u16string attemptFolder;
  TModuleLoader moduleLoader = &DefaultLoader;
  TProcResolver resolver = &DefaultResolver;
  // The hardware device.
  std::mutex deviceLock;
  THwDeviceCreate hwCreate = &DefaultHwCreate;
  AVHWDeviceType deviceType = AV_HWDEVICE_TYPE_NONE;
  AVPixelFormat devicePixelFormat = AV_PIX_FMT_NONE;
  AVBufferRef* deviceContext = nullptr;
  std::u16string deviceText;
  std::atomic<bool> deviceAvailable{false};
  bool deviceAttempted = false;
  // Counts one for SetupHardwareDevice and one for each TFFMpegVideo made while hardware decoding
  // is on; whoever brings it to zero releases the device context.
  std::atomic<int32_t> deviceUsers{0};

  LoadState() : loader(New<TFFLoader>()) {}
  ~LoadState() {
    // av_buffer_unref is null when libavutil is not resolved, so it is tested before the call.
    if (deviceContext && ff::av_buffer_unref) ff::av_buffer_unref(&deviceContext);
    cv::Free(loader);
  }
};

// Built on the first call, so static objects of other units can use it during start-up whatever
// their order.
LoadState& State() {
  static LoadState state;
  return state;
}

void Log(const std::u16string& text) { GetCurrentLog()->AddLine(text); }

std::u16string Wide(const char* text) { return text ? Utf8ToUtf16(text) : std::u16string(); }

std::u16string IntText(int64_t v) {
  std::string s = std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

const char16_t* DeviceTypeText(AVHWDeviceType type) {
  switch (type) {
    case AV_HWDEVICE_TYPE_CUDA: return u"AV_HWDEVICE_TYPE_CUDA";
    case AV_HWDEVICE_TYPE_DXVA2: return u"AV_HWDEVICE_TYPE_DXVA2";
    case AV_HWDEVICE_TYPE_VIDEOTOOLBOX: return u"AV_HWDEVICE_TYPE_VIDEOTOOLBOX";
    case AV_HWDEVICE_TYPE_D3D11VA: return u"AV_HWDEVICE_TYPE_D3D11VA";
    case AV_HWDEVICE_TYPE_VAAPI: return u"AV_HWDEVICE_TYPE_VAAPI";
    default: return u"AV_HWDEVICE_TYPE_NONE";
  }
}

// Frames that stay on the device carry this format: VideoGetFormat asks the codec for it, and
// DecodeFrame recognises by it the frames it must copy to system memory.
AVPixelFormat DevicePixelFormat(AVHWDeviceType type) {
  switch (type) {
    case AV_HWDEVICE_TYPE_CUDA: return AV_PIX_FMT_CUDA;
    case AV_HWDEVICE_TYPE_DXVA2: return AV_PIX_FMT_DXVA2_VLD;
    case AV_HWDEVICE_TYPE_VIDEOTOOLBOX: return AV_PIX_FMT_VIDEOTOOLBOX;
    case AV_HWDEVICE_TYPE_D3D11VA: return AV_PIX_FMT_D3D11;
    case AV_HWDEVICE_TYPE_VAAPI: return AV_PIX_FMT_VAAPI;
    default: return AV_PIX_FMT_NONE;
  }
}

int64_t ToMicroseconds(int64_t value, AVRational base) {
  // The marker passes through unscaled so that callers can still test for it. Otherwise 90000 in a
  // time base of 1/90000 becomes 1000000.
  if (value == AV_NOPTS_VALUE) return AV_NOPTS_VALUE;
  return ff::av_rescale_q(value, base, kMicrosecondBase);
}

std::u16string TagText(AVDictionary* dict, const char* key) {
  AVDictionaryEntry* e = ff::av_dict_get(dict, key, nullptr, 0);
  return e ? Wide(e->value) : std::u16string();
}

// The codec calls this with the formats it can deliver, ended by AV_PIX_FMT_NONE. There is no
// fallback to a software format: when the device's format is not offered, the answer
// AV_PIX_FMT_NONE makes decoding fail.
AVPixelFormat VideoGetFormat(AVCodecContext*, const AVPixelFormat* formats) {
  AVPixelFormat wanted = State().devicePixelFormat;
  for (const AVPixelFormat* p = formats; p && *p != AV_PIX_FMT_NONE; ++p)
    if (*p == wanted) return *p;
  Log(u"ffmpeg: Failed to get HW surface format.");
  return AV_PIX_FMT_NONE;
}

// Every input protocol of the loaded libraries: none of them may serve a
// nested open, whatever the (empty) whitelist would let through.
std::string AllInputProtocols() {
  std::string list;
  void* opaque = nullptr;
  // opaque is FFmpeg's cursor through its list, and null ends it. The names are joined by commas,
  // the form the blacklist option takes.
  while (const char* name = ff::avio_enum_protocols(&opaque, 0)) {
    if (!list.empty()) list += ',';
    list += name;
  }
  return list;
}

// The input is the show's own stream: a container that asks for another
// file or address (a playlist's segments, a reference, a concatenation) is
// refused it.
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) { return AVERROR(EPERM); }

// The options that keep a demultiplexer inside its one stream.
AVDictionary* ContainedInputOptions() {
  // The caller owns the dictionary and frees it with av_dict_free.
  AVDictionary* options = nullptr;
  ff::av_dict_set(&options, "protocol_whitelist", "", 0);
  ff::av_dict_set(&options, "protocol_blacklist", AllInputProtocols().c_str(), 0);
  ff::av_dict_set(&options, "format_whitelist", kAllowedFormats, 0);
  return options;
}

}  // namespace

// The row order matters twice: bit i of the library mask stands for row i, and loading goes from
// the first row to the last, so avutil comes before the libraries that depend on it and avformat
// after avcodec. Rows with an empty name are passed over.
TFFLoader::TFFLoader() {
  struct Row {
    const char16_t* base;
    int32_t major;
    void (*resolve)(HMODULE);
    void (*clear)();
    const char16_t* first;
    int32_t firstMajor;
  };
  // The sonames of FFmpeg 5.1.
  const Row rows[kLibraryCount] = {
      {u"avutil", 57, &ResolveAvUtil, &ClearAvUtil, u"", 0},
      {u"swscale", 6, &ResolveSwScale, &ClearSwScale, u"", 0},
      {u"swresample", 4, &ResolveSwResample, &ClearSwResample, u"", 0},
      {u"avcodec", 59, &ResolveAvCodec, &ClearAvCodec, u"", 0},
      {u"avformat", 59, &ResolveAvFormat, &ClearAvFormat, u"", 0},
      {u"avfilter", 8, &ResolveNothing, &ClearNothing, u"postproc", 56},
      {u"avdevice", 59, &ResolveNothing, &ClearNothing, u"", 0},
      {u"", 0, &ResolveNothing, &ClearNothing, u"", 0},
      {u"", 0, &ResolveNothing, &ClearNothing, u"", 0},
      {u"", 0, &ResolveNothing, &ClearNothing, u"", 0},
      {u"", 0, &ResolveNothing, &ClearNothing, u"", 0},
  };
  for (int i = 0; i < kLibraryCount; ++i) {
    Libraries[i] = {nullptr, rows[i].base, 0, rows[i].major, rows[i].resolve, rows[i].clear, rows[i].first,
                    rows[i].firstMajor};
  }
}

// "avcodec" with 59 becomes "libavcodec.so.59".
std::u16string TFFLoader::FileName(const std::u16string& baseName, int32_t major) {
  if (baseName.empty()) return {};
  return u"lib" + baseName + u".so." + IntText(major);
}

TFFmpegSettings& FFmpegSettings() { return State().settings; }

void ResolveFfmpegFunction(HMODULE module, const char* name, void** pointer, bool optional) {
  *pointer = State().resolver(module, name);
  if (!*pointer && !optional) AssertFailure(u"Load function " + Wide(name) + u" error", kUtilsUnit, kLoadFunctionLine);
}

// Loads the libraries whose bit is set in the mask, so 8, which is bit 3, asks for avcodec. A
// library that has a handle is passed over. The walk stops at the first one that cannot be opened
// and leaves the earlier ones loaded. Without a folder the bare file name goes to the module
// loader.
bool LoadFfmpegLibraries(TFFLoader* loader, uint32_t mask) {
  LoadState& s = State();
  auto pathOf = [&](const std::u16string& file) {
    return loader->Folder.empty() ? file : loader->Folder + u"\\" + file;
  };
  for (int i = 0; i < kLibraryCount; ++i) {
    TLibInfo& lib = loader->Libraries[i];
    std::u16string file = TFFLoader::FileName(lib.BaseName, lib.Major);
    if (!(mask & (1u << i)) || lib.Handle || file.empty()) continue;
    // The library needed first, postproc for avfilter, is opened without looking at the result; if
    // its absence matters, the load of the library itself fails below.
    if (!lib.FirstBaseName.empty()) s.moduleLoader(pathOf(TFFLoader::FileName(lib.FirstBaseName, lib.FirstMajor)));
    std::u16string path = pathOf(file);
    lib.Handle = s.moduleLoader(path);
    if (!lib.Handle) return false;
    lib.Resolve(lib.Handle);
  }
  return true;
}

// Tries once for each folder. Success is final, while a failure is remembered for the folder it
// happened in: repeated calls then cost one comparison, and a changed Folder setting brings a new
// attempt.
bool EnsureFFmpegLoaded() {
  LoadState& s = State();
  bool loaded = false;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.attempted && (s.loaded || s.settings.Folder == s.attemptFolder)) return s.loaded;
    s.attemptFolder = s.settings.Folder;
    s.attempted = true;
    s.loader->Folder = s.settings.Folder;
    try {
      s.loaded = LoadFfmpegLibraries(s.loader, s.settings.LibraryMask);
    } catch (const std::exception& e) {
      // A library without an entry point the system needs: FFmpeg is not
      // there for this folder, and the player goes on without it.
      Log(u"ffmpeg: " + Utf8ToUtf16(e.what()));
      s.loaded = false;
    }
    if (!s.loaded) Log(u"ffmpeg: the FFmpeg libraries are not available; video and FFmpeg audio do not play");
    loaded = s.loaded;
  }
  // Runs outside the guarded block, since SetupHardwareDevice calls this function again. That
  // inner call finds the attempt already made and leaves at the early return, which ends the
  // recursion.
  if (loaded && s.settings.HardwareDecoding) SetupHardwareDevice();
  return loaded;
}

// Makes the shared device once; a failure is not tried again until ReleaseHardwareDevice or
// ResetFfmpegLoadState clears deviceAttempted. The outcome is also kept as text, such as
// "AV_HWDEVICE_TYPE_VAAPI=OK".
void SetupHardwareDevice() {
  LoadState& s = State();
  if (!EnsureFFmpegLoaded()) return;
  std::lock_guard<std::mutex> guard(s.deviceLock);
  if (s.deviceAttempted) return;
  s.deviceAttempted = true;
  // After a release that left video decoders alive, the old context still exists and is used
  // again.
  if (s.deviceUsers.fetch_add(1) + 1 > 1 && s.deviceContext) return;
  const std::string& name = s.settings.HardwareDeviceName;
  s.deviceType = ff::av_hwdevice_find_type_by_name(name.c_str());
  s.devicePixelFormat = DevicePixelFormat(s.deviceType);
  s.deviceText = DeviceTypeText(s.deviceType);
  int result = -1;
  if (s.deviceType != AV_HWDEVICE_TYPE_NONE) {
    result = s.hwCreate(&s.deviceContext, s.deviceType);
    if (result < 0) Log(u"ffmpeg: Failed to create specified HW device.");
  }
  // A type without a frame format in DevicePixelFormat counts as failed, even if its context could
  // be made.
  if (s.devicePixelFormat == AV_PIX_FMT_NONE) {
    Log(u"ffmpeg: Cannot support \"" + Wide(name.c_str()) + u"\" in this example.");
    result = -1;
  }
  s.deviceAvailable.store(result >= 0);
  s.deviceText += result >= 0 ? u"=OK" : u"=Failed";
}

// Gives back the one use that the set-up counted. While video decoders still hold theirs the
// context stays, and the last of them releases it in its Dispose.
void ReleaseHardwareDevice() {
  LoadState& s = State();
  std::lock_guard<std::mutex> guard(s.deviceLock);
  if (!s.deviceAttempted) return;
  s.deviceAttempted = false;
  if (s.deviceUsers.load() > 0 && s.deviceUsers.fetch_sub(1) - 1 == 0) {
    if (s.deviceContext) ff::av_buffer_unref(&s.deviceContext);
    s.deviceAvailable.store(false);
  }
}

bool HardwareDeviceAvailable() { return State().deviceAvailable.load(); }
AVPixelFormat HardwarePixelFormat() { return State().devicePixelFormat; }
std::u16string HardwareDeviceText() {
  std::lock_guard<std::mutex> guard(State().deviceLock);
  return State().deviceText;
}
int32_t HardwareDeviceUsers() { return State().deviceUsers.load(); }

void SetHardwareDeviceCreate(THwDeviceCreate create) { State().hwCreate = create ? create : &DefaultHwCreate; }

// A null argument restores the default. The pointers are plain fields set without a lock, so they
// are changed while no other thread is loading.
void SetFfmpegModuleFunctions(TModuleLoader loader, TProcResolver resolver) {
  State().moduleLoader = loader ? loader : &DefaultLoader;
  State().resolver = resolver ? resolver : &DefaultResolver;
}

void ResetFfmpegLoadState() {
  LoadState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.deviceLock);
    // The device goes before the libraries' pointers are cleared below, because releasing it needs
    // av_buffer_unref.
    if (s.deviceContext && ff::av_buffer_unref) ff::av_buffer_unref(&s.deviceContext);
    s.deviceAttempted = false;
    s.deviceAvailable.store(false);
    s.deviceUsers.store(0);
    s.deviceText.clear();
  }
  std::lock_guard<std::mutex> guard(s.lock);
  s.attempted = s.loaded = false;
  s.attemptFolder.clear();
  for (TLibInfo& lib : s.loader->Libraries) {
    // Loaded libraries stay loaded; only the pointers are forgotten.
    lib.Handle = nullptr;
    lib.Clear();
  }
}

// Works without the libraries too: when av_strerror is null or does not know the code, the number
// is shown, as in "clip.mp4: Error number -5". An empty name leaves out the prefix.
std::u16string FfmpegErrorText(const std::u16string& name, int code) {
  std::u16string text;
  char buffer[AV_ERROR_MAX_STRING_SIZE + 64] = {};
  if (ff::av_strerror && ff::av_strerror(code, buffer, sizeof buffer) == 0)
    text = Wide(buffer);
  else
    text = u"Error number " + IntText(code);
  return name.empty() ? text : name + u": " + text;
}

std::u16string FFCodecDisplayName(const char* decoderName) {
  if (!decoderName) return {};
  std::string name = decoderName;
  if (name == "h264") return u"H.264";
  if (name == "mpeg2video") return u"MPEG2";
  // Any other name is put in capitals, so "hevc" becomes "HEVC".
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return Wide(name.c_str());
}

// ---- demultiplexer ------------------------------------------------------

TFFAVStream::TFFAVStream(int32_t user) : user_(user), lastPacketTime_(AV_NOPTS_VALUE) {}

void TFFAVStream::Dispose() {
  Close();
  TRefObject::Dispose();
}

int TFFAVStream::ReadCallback(void* opaque, uint8_t* buffer, int size) {
  auto* self = static_cast<TFFAVStream*>(opaque);
  // An exception must never pass through FFmpeg's C frames.
  try {
    int32_t count = self->stream_->Read(std::span<uint8_t>(buffer, static_cast<size_t>(std::max(size, 0))), 0, size);
    // FFmpeg expects AVERROR_EOF at the end of the data, not a count of 0.
    return count > 0 ? count : AVERROR_EOF;
  } catch (...) {
    return AVERROR(EIO);
  }
}

// Returns the position the stream really reached, not the one asked for. With SEEK_END and -128 in
// a stream of 1000 bytes it moves to 872. AVSEEK_SIZE asks for the size and moves nothing, and
// AVSEEK_FORCE is a flag that may be added to whence, so it is masked off first.
int64_t TFFAVStream::SeekCallback(void* opaque, int64_t offset, int whence) {
  auto* self = static_cast<TFFAVStream*>(opaque);
  try {
    TStream* s = self->stream_;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: s->SetPosition(offset); return s->GetPosition();
      case SEEK_CUR: s->SetPosition(s->GetPosition() + offset); return s->GetPosition();
      case SEEK_END: s->SetPosition(s->GetSize() + offset); return s->GetPosition();
      case AVSEEK_SIZE: return s->GetSize();
      default: return AVERROR(EINVAL);
    }
  } catch (...) {
    return AVERROR(EIO);
  }
}

// Opens the container over the caller's stream, which is not owned and has to stay alive until
// Close, as FFmpeg reads it through the callbacks. A failure closes whatever had been made up to
// then.
bool TFFAVStream::Open(TStream* stream, const std::u16string& name) {
  if (!stream) AssertFailure(u"", kUnit, kNilStreamLine);
  Close();
  stream_ = stream;
  context_ = ff::avformat_alloc_context();
  if (!context_) return false;
  // The buffer has to come from av_malloc because FFmpeg may free it and put another in its place.
  // The zero after the size makes the context read-only, which is why no write callback is given.
  auto* buffer = static_cast<uint8_t*>(ff::av_malloc(kFFIOBufferSize));
  io_ = buffer ? ff::avio_alloc_context(buffer, kFFIOBufferSize, 0, this, &ReadCallback, nullptr, &SeekCallback)
               : nullptr;
  if (!io_) {
    // Freeing null does nothing, so this serves both failures: no buffer, or a buffer without a
    // context.
    ff::av_free(buffer);
    Close();
    return false;
  }
  context_->pb = io_;
  // The custom flag tells FFmpeg that pb belongs to the caller, so closing the input leaves io_
  // for Close to free.
  context_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_NONBLOCK;
  context_->io_open = &RefuseNestedOpen;
  std::string utf8 = Utf16ToUtf8(name);
  AVDictionary* options = ContainedInputOptions();
  int result = ff::avformat_open_input(&context_, utf8.c_str(), nullptr, &options);
  // What FFmpeg leaves in the options it did not take: a library that does
  // not know the whitelists does not open the clip.
  bool unapplied = options && ff::av_dict_get(options, "", nullptr, AV_DICT_IGNORE_SUFFIX);
  ff::av_dict_free(&options);
  if (result >= 0 && unapplied) {
    ff::avformat_close_input(&context_);
    result = AVERROR(ENOSYS);
  }
  if (result < 0) {
    // FFmpeg freed the context it could not open.
    context_ = nullptr;
    errorText_ = FfmpegErrorText(name, result);
    Close();
    return false;
  }
  if (ff::avformat_find_stream_info(context_, nullptr) < 0) {
    errorText_ = u"Could not find codec parameters: " + name;
    Close();
    return false;
  }
  // Probing may have run to the end of a short file. The end mark it left would make avio_feof in
  // ReadPacket report an end that has not been reached.
  io_->eof_reached = 0;
  io_->error = 0;
  return true;
}

// Callers use this once the codec has no more frames for the packet it was sent; until then
// ReadPacket reads nothing new.
void TFFAVStream::ReleasePending() {
  pending_ = false;
  if (packet_) ff::av_packet_unref(packet_);
}

void TFFAVStream::Close() {
  endOfInput_ = secondChance_ = false;
  lastPacketTime_ = AV_NOPTS_VALUE;
  if (packet_) ff::av_packet_free(&packet_);
  pending_ = false;
  // The input is closed before io_, which it may still use while closing.
  if (context_) ff::avformat_close_input(&context_);
  if (io_) {
    // FFmpeg may have replaced the buffer it was given: free the one it holds.
    ff::av_freep(&io_->buffer);
    ff::avio_context_free(&io_);
  }
  context_ = nullptr;
}

// True means that the codec may have frames to give, either because an earlier packet is still
// pending or because one of the target stream was just sent. The caller receives frames until the
// codec answers EAGAIN, calls ReleasePending and comes back. Packets of other streams are dropped
// on the way.
bool TFFAVStream::ReadPacket(const TFFPacketTarget& target) {
  if (pending_) return true;
  if (!context_) return false;
  if (!packet_) packet_ = ff::av_packet_alloc();
  if (!packet_) return false;
  for (;;) {
    int result = ff::av_read_frame(context_, packet_);
    if (result >= 0) {
      if (packet_->stream_index != target.StreamIndex) {
        ff::av_packet_unref(packet_);
        continue;
      }
      // The decoding time stands in for a packet without a presentation time.
      lastPacketTime_ = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
      bool sent = target.Codec && ff::avcodec_send_packet(target.Codec, packet_) >= 0;
      // The decoder keeps its own reference to what it was sent.
      ff::av_packet_unref(packet_);
      pending_ = sent;
      return pending_;
    }
    // No data just now is not the end: endOfInput_ stays as it was, so the caller may try again.
    if (result == AVERROR(EAGAIN)) return false;
    if (result == AVERROR_EOF) endOfInput_ = true;
    // The first failed read is forgiven unless it is the end of the file. After that, a broken
    // pipe or an input standing at its end also counts as the end.
    if (!secondChance_) {
      secondChance_ = true;
    } else if (result == AVERROR(EPIPE) || result == AVERROR_EOF || ff::avio_feof(context_->pb)) {
      endOfInput_ = true;
    }
    if (endOfInput_ && target.Codec && !drained_) {
      // The frames still held inside the decoder come out once it is told
      // that the input has ended.
      drained_ = true;
      pending_ = ff::avcodec_send_packet(target.Codec, nullptr) >= 0;
      return pending_;
    }
    return false;
  }
}

// The time is in microseconds and is converted to the stream's own unit unless the flag says it
// already is: 2000000 in a time base of 1/90000 becomes 180000. With a negative stream index it
// stays in microseconds, the unit av_seek_frame expects then.
bool TFFAVStream::Seek(AVCodecContext* codec, int32_t streamIndex, int64_t time, int32_t flags) {
  if (!context_) return false;
  if (!(flags & kFFSeekStreamTime) && streamIndex >= 0 && streamIndex < static_cast<int32_t>(context_->nb_streams))
    time = ff::av_rescale_q(time, kMicrosecondBase, context_->streams[streamIndex]->time_base);
  // The codec still holds frames of the old position, and once drained it takes no packets until
  // it is flushed.
  if (codec) ff::avcodec_flush_buffers(codec);
  endOfInput_ = secondChance_ = drained_ = false;
  // Lands on a key frame at or before the time, from which the caller decodes forward. Sound may
  // try again from a packet that is no key frame; a picture decoded from there would lack the
  // frames it builds on.
  int result = ff::av_seek_frame(context_, streamIndex, time, AVSEEK_FLAG_BACKWARD);
  if (result < 0 && user_ == kFFUserAudio)
    result = ff::av_seek_frame(context_, streamIndex, time, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
  // Done after a failed seek too, since the flushed codec no longer holds anything of the pending
  // packet.
  ReleasePending();
  if (result < 0) {
    Log(u"ffmpeg: Could not seek to position");
    return false;
  }
  return true;
}

// ---- video --------------------------------------------------------------

TFFMpegVideo::TFFMpegVideo() : selected_(-1), codecStream_(-1), seekStream_(-1), firstVideo_(-1) {
  stream_ = New<TFFAVStream>(kFFUserVideo);
  frameTime_ = lastFrameTime_ = AV_NOPTS_VALUE;
  // usesDevice_ records that this object was counted, so Dispose gives back exactly that, whatever
  // the setting says by then.
  if (EnsureFFmpegLoaded() && FFmpegSettings().HardwareDecoding) {
    State().deviceUsers.fetch_add(1);
    usesDevice_ = true;
  }
}

void TFFMpegVideo::Dispose() {
  if (codec_) ff::avcodec_free_context(&codec_);
  if (decodeFrame_) ff::av_frame_free(&decodeFrame_);
  if (transferFrame_) ff::av_frame_free(&transferFrame_);
  cv::Free(std::exchange(stream_, nullptr));
  // The codec was freed above, and with it the codec's own reference to the device. The last user
  // now releases the shared one.
  if (usesDevice_) {
    LoadState& s = State();
    std::lock_guard<std::mutex> guard(s.deviceLock);
    if (s.deviceUsers.fetch_sub(1) - 1 == 0 && s.deviceContext) {
      ff::av_buffer_unref(&s.deviceContext);
      s.deviceAvailable.store(false);
    }
  }
  TRefObject::Dispose();
}

void TFFMpegVideo::ResetFrameState() {
  deliver_ = nullptr;
  frameTime_ = lastFrameTime_ = AV_NOPTS_VALUE;
  endOfStream_ = false;
}

// All that belongs to the previous file is reset before the new one is opened, so a failure leaves
// no stream selected. Success needs a video stream; the codec itself is opened later, by the first
// DecodeFrame.
bool TFFMpegVideo::Open(TStream* stream, const std::u16string& name) {
  if (!EnsureFFmpegLoaded()) return false;
  if (codec_) ff::avcodec_free_context(&codec_);
  codecStream_ = -1;
  selected_ = firstVideo_ = seekStream_ = -1;
  videoStreamCount_ = 0;
  frameCount_ = 0;
  info_ = {};
  ResetFrameState();
  if (!stream_->Open(stream, name)) {
    Log(u"ffmpeg: " + stream_->ErrorText());
    return false;
  }
  AVFormatContext* ctx = stream_->Context();
  streamCount_ = static_cast<int32_t>(ctx->nb_streams);
  duration_ = ctx->duration;
  for (int32_t i = 0; i < streamCount_; ++i) {
    if (ctx->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (firstVideo_ < 0) firstVideo_ = i;
    ++videoStreamCount_;
  }
  if (firstVideo_ >= 0) {
    AVStream* v = ctx->streams[firstVideo_];
    // An unknown average rate is 0/0, and then the base rate r_frame_rate is used.
    AVRational rate = v->avg_frame_rate.num && v->avg_frame_rate.den ? v->avg_frame_rate : v->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) {
      // The stream's own duration is preferred to the container's. The count is an estimate: 10
      // seconds at 30000/1001 give 299.7, rounded to 300.
      double seconds = -1;
      if (v->duration != AV_NOPTS_VALUE && v->duration > 0)
        seconds = static_cast<double>(ToMicroseconds(v->duration, v->time_base)) / kMicroseconds;
      else if (duration_ != AV_NOPTS_VALUE && duration_ > 0)
        seconds = static_cast<double>(duration_) / kMicroseconds;
      if (seconds >= 0) frameCount_ = std::llround(seconds * rate.num / rate.den);
    }
  }
  return SelectStream(-1) >= 0;
}

void TFFMpegVideo::FillStreamInfo(AVStream* s) {
  TVideoStreamInfo i{};
  i.Language = TagText(s->metadata, "language");
  i.CodecId = s->codecpar->codec_id;
  const AVCodec* decoder = ff::avcodec_find_decoder(s->codecpar->codec_id);
  i.CodecName = FFCodecDisplayName(decoder ? decoder->name : nullptr);
  i.StartTime = s->start_time;
  i.StartTimeUs = ToMicroseconds(s->start_time, s->time_base);
  i.Duration = s->duration;
  i.DurationUs = ToMicroseconds(s->duration, s->time_base);
  i.BitRate = s->codecpar->bit_rate;
  i.Width = s->codecpar->width;
  i.Height = s->codecpar->height;
  i.FrameRateQ = s->avg_frame_rate.num && s->avg_frame_rate.den ? s->avg_frame_rate : s->r_frame_rate;
  i.FrameRate = i.FrameRateQ.den ? static_cast<double>(i.FrameRateQ.num) / i.FrameRateQ.den : 0;
  AVRational sar = s->codecpar->sample_aspect_ratio;
  // An unknown sample aspect counts as square pixels. The picture's aspect is its size times the
  // sample's: 720 by 576 at 16:15 gives 11520:8640, reduced to 4:3.
  if (sar.num <= 0 || sar.den <= 0) sar = {1, 1};
  ff::av_reduce(&i.AspectQ.num, &i.AspectQ.den, int64_t(i.Width) * sar.num, int64_t(i.Height) * sar.den,
                kAspectReduceBound);
  i.AspectRatio = i.AspectQ.den ? static_cast<double>(i.AspectQ.num) / i.AspectQ.den : 0;
  i.PixelFormat = s->codecpar->format;
  i.IsBgra32 = i.PixelFormat == kBgra32PixelFormat;
  size_t size = 0;
  auto* matrix = reinterpret_cast<const int32_t*>(ff::av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size));
  // The display matrix is nine 32-bit numbers, so shorter data is ignored. FFmpeg gives the angle
  // counterclockwise; it is negated and brought into 0 to 359, so 90 becomes -90 and then 270. A
  // matrix that holds no rotation gives NaN, which is skipped.
  if (matrix && size >= 9 * sizeof(int32_t)) {
    double angle = -ff::av_display_rotation_get(matrix);
    if (std::isfinite(angle)) {
      int32_t degrees = static_cast<int32_t>(std::lround(angle)) % 360;
      i.Rotation = degrees < 0 ? degrees + 360 : degrees;
    }
  }
  info_ = i;
}

// Asked for -1 it keeps the present choice or takes the first video stream, and it returns the
// chosen index, or -1. A new choice resets the frame state and the stream information here; the
// codec is exchanged later, when OpenDecoder finds that codecStream_ differs.
int32_t TFFMpegVideo::SelectStream(int32_t index) {
  AVFormatContext* ctx = stream_->Context();
  if (!ctx) return -1;
  if (index == -1) {
    if (selected_ >= 0) return selected_;
    if (firstVideo_ < 0) {
      Log(u"ffmpeg: no video stream.");
      return -1;
    }
    index = firstVideo_;
  }
  if (index < 0 || index >= streamCount_) {
    Log(u"ffmpeg: stream index #" + IntText(index) + u" is invalid.");
    return -1;
  }
  if (ctx->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) {
    Log(u"ffmpeg: stream #" + IntText(index) + u" is not video stream.");
    return -1;
  }
  if (index != selected_) {
    ResetFrameState();
    selected_ = seekStream_ = index;
    FillStreamInfo(ctx->streams[index]);
  }
  return selected_;
}

// Returns the codec for the stream, keeping the open one when it already belongs to it. Each
// failure after the old codec is freed leaves codec_ null, so the next call starts from the
// beginning.
AVCodecContext* TFFMpegVideo::OpenDecoder(int32_t index) {
  AVFormatContext* ctx = stream_->Context();
  if (!ctx || index < 0 || index >= streamCount_) return nullptr;
  AVStream* s = ctx->streams[index];
  if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) AssertFailure(u"", kUnit, kNotVideoLine);
  if (s->codecpar->width == 0 || s->codecpar->height == 0) {
    Log(u"ffmpeg: frame size of codec is invalid in OpenVideoDecoder");
    return nullptr;
  }
  if (codec_ && codecStream_ == index) return codec_;
  bool hardware = hardwareUse_ && HardwareDeviceAvailable();
  // One thread when the device decodes, otherwise the request limited to 1 to 8: 0 becomes 1 and
  // 32 becomes 8.
  threads_ = hardware ? 1 : std::clamp(RequestedThreads, 1, kMaxThreads);
  if (codec_) ff::avcodec_free_context(&codec_);
  codecStream_ = -1;
  const AVCodec* decoder = ff::avcodec_find_decoder(s->codecpar->codec_id);
  if (!decoder) {
    Log(u"ffmpeg: avcodec_find_decoder: Unsupported codec");
    return nullptr;
  }
  Log(u"ffmpeg: avcodec_find_decoder: LDecoder.name = " + Wide(decoder->name));
  codec_ = ff::avcodec_alloc_context3(decoder);
  if (!codec_ || ff::avcodec_parameters_to_context(codec_, s->codecpar) < 0) {
    if (codec_) ff::avcodec_free_context(&codec_);
    return nullptr;
  }
  codec_->thread_count = threads_;
  codec_->pkt_timebase = s->time_base;
  if (hardware) {
    // The codec gets a reference of its own, which avcodec_free_context gives back, so the device
    // stays alive under an open codec even when the shared reference goes. Callback and device
    // have to be set before avcodec_open2.
    AVBufferRef* device = State().deviceContext ? ff::av_buffer_ref(State().deviceContext) : nullptr;
    if (!device) {
      ff::avcodec_free_context(&codec_);
      return nullptr;
    }
    codec_->get_format = &VideoGetFormat;
    codec_->hw_device_ctx = device;
  }
  if (ff::avcodec_open2(codec_, decoder, nullptr) < 0) {
    Log(u"ffmpeg: Error while opening codec for input file stream");
    ff::avcodec_free_context(&codec_);
    return nullptr;
  }
  codecStream_ = index;
  return codec_;
}

// Decodes one frame. True with deliver_ set means a frame at or after minimumTime; true with
// deliver_ null means the frame was earlier and the caller should call again. False means the end,
// with endOfStream_ set, or that no frame could be had.
bool TFFMpegVideo::DecodeFrame(int64_t minimumTime) {
  // The wish for hardware is taken over at the first call, so it has to be set before that.
  if (!decodedOnce_) {
    hardwareUse_ = RequestHardware;
    decodedOnce_ = true;
  }
  deliver_ = nullptr;
  if (endOfStream_ || selected_ < 0) return false;
  AVCodecContext* codec = OpenDecoder(selected_);
  if (!codec) return false;
  if (!decodeFrame_) decodeFrame_ = ff::av_frame_alloc();
  if (!transferFrame_) transferFrame_ = ff::av_frame_alloc();
  if (!decodeFrame_ || !transferFrame_) return false;
  AVStream* s = stream_->Context()->streams[selected_];
  // Times count from the stream's start: with a start of 1400 and a stamp of 1500 in a time base
  // of 1/1000, the frame's time is 100000. A stream without a start time counts from zero.
  int64_t start = s->start_time != AV_NOPTS_VALUE ? ToMicroseconds(s->start_time, s->time_base) : 0;
  while (stream_->ReadPacket({selected_, codec})) {
    int result = ff::avcodec_receive_frame(codec, decodeFrame_);
    if (result == AVERROR_EOF) endOfStream_ = true;
    // EAGAIN asks for another packet, so the pending one is released and the loop reads on. EOF
    // comes when the codec has been drained.
    if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
      stream_->ReleasePending();
      if (endOfStream_) return false;
      continue;
    }
    if (result < 0) return false;
    int64_t stamp = decodeFrame_->best_effort_timestamp;
    if (stamp == AV_NOPTS_VALUE) stamp = decodeFrame_->pts;
    if (stamp == AV_NOPTS_VALUE) stamp = decodeFrame_->pkt_dts;
    int64_t time;
    if (stamp != AV_NOPTS_VALUE) {
      time = ToMicroseconds(stamp, s->time_base) - start;
    } else {
      // No timestamp: the previous frame's time advanced by one frame.
      AVRational rate = info_.FrameRateQ;
      // 25/1 gives a step of 40000 microseconds; without a known rate the time moves by 1.
      int64_t step = rate.num > 0 && rate.den > 0 ? kMicroseconds * rate.den / rate.num : 1;
      time = lastFrameTime_ == AV_NOPTS_VALUE ? 0 : lastFrameTime_ + step;
    }
    // Frame times strictly rise: a frame stamped at or before the one ahead of it gets that one's
    // time plus 1. SeekToTime and the step above rely on this field, so it is also updated for
    // frames that are then skipped.
    if (lastFrameTime_ != AV_NOPTS_VALUE && time <= lastFrameTime_) time = lastFrameTime_ + 1;
    lastFrameTime_ = time;
    if (time < minimumTime) return true;
    AVFrame* frame = decodeFrame_;
    // A frame in the device's format lies in device memory and is copied to transferFrame_. The
    // transfer copies the picture but no times, hence the pts line. The target is emptied first,
    // so that FFmpeg allocates it to fit.
    if (hardwareUse_ && HardwareDeviceAvailable() && decodeFrame_->format == HardwarePixelFormat()) {
      ff::av_frame_unref(transferFrame_);
      if (ff::av_hwframe_transfer_data(transferFrame_, decodeFrame_, 0) < 0) return false;
      transferFrame_->pts = decodeFrame_->pts;
      frame = transferFrame_;
    }
    frameWidth_ = frame->width;
    frameHeight_ = frame->height;
    framePixelFormat_ = frame->format;
    frameKey_ = frame->key_frame != 0;
    frameInterlaced_ = frame->interlaced_frame != 0;
    frameTopFirst_ = frame->top_field_first != 0;
    frameTime_ = time;
    // Points into a frame this object owns and is good until the next DecodeFrame, which reuses
    // it.
    deliver_ = frame;
    return true;
  }
  if (stream_->EndOfInput()) endOfStream_ = true;
  return false;
}

// Goes back to a key frame and decodes forward to the frame nearest the time. True means that the
// container could seek; it does not promise that a frame was delivered.
bool TFFMpegVideo::SeekToTime(int64_t time) {
  endOfStream_ = false;
  bool ok = stream_->Seek(codec_, seekStream_, time, 0);
  if (!ok && stream_->EndOfInput()) endOfStream_ = true;
  // lastFrameTime_ has to be forgotten: after a jump back, the rule of rising times would
  // otherwise lift the new frames above the old position.
  ResetFrameState();
  if (!ok) return false;
  // The average frame length: 250 frames in 10 seconds give 40000 microseconds.
  int64_t d = frameCount_ > 0 && duration_ > 0 ? duration_ / frameCount_ : 1;
  if (d <= 0) d = 1;
  // For a time of 1000000 and a frame length of 40000, frames before 980000 are decoded but not
  // delivered. One at exactly 980000 is half a frame early and is passed over for the next; one at
  // 1000000 ends the walk.
  do {
    if (!DecodeFrame(time - d / 2)) break;
    // Frames still come out of the decoder after the input has ended, so the
    // walk goes on to the end of the stream rather than of the input.
  } while (!endOfStream_ && (!deliver_ || (frameTime_ < time + d / 2 && time > 0 && time + d / 2 - frameTime_ >= d)));
  return true;
}

TFileStreamInfo TFFMpegVideo::FileInfo() const {
  TFileStreamInfo info{};
  AVFormatContext* ctx = stream_->Context();
  if (!ctx) return info;
  info.StartTime = ctx->start_time;
  info.Duration = ctx->duration;
  info.BitRate = ctx->bit_rate;
  const AVDictionaryEntry* e = nullptr;
  // The empty key together with the flag matches any entry, and e tells FFmpeg where to go on, so
  // the loop visits the whole dictionary.
  while ((e = ff::av_dict_get(ctx->metadata, "", e, AV_DICT_IGNORE_SUFFIX)))
    info.Tags.emplace_back(Wide(e->key), Wide(e->value));
  return info;
}

// ---- audio --------------------------------------------------------------

TFFMpegAudio::TFFMpegAudio() : firstAudio_(-1), selected_(-1), inFormat_(-1) {
  stream_ = New<TFFAVStream>(kFFUserAudio);
  // Loading comes before ResetOutput, which asks FFmpeg for the sample size and assumes 2 bytes
  // when it is not there.
  EnsureFFmpegLoaded();
  ResetOutput();
}

void TFFMpegAudio::Dispose() {
  if (codec_) ff::avcodec_free_context(&codec_);
  if (frame_) ff::av_frame_free(&frame_);
  if (swr_) ff::swr_free(&swr_);
  if (convertBuffer_) ff::av_freep(&convertBuffer_);
  // The object can exist without FFmpeg, so this pointer is tested. The calls above need no such
  // test, since what they free exists just when FFmpeg made it.
  if (ff::av_channel_layout_uninit) ff::av_channel_layout_uninit(&inLayout_);
  cv::Free(std::exchange(stream_, nullptr));
  TRefObject::Dispose();
}

// Reads the output format from the settings again and starts the time, the byte count and the
// flush mark anew; used for a new file, a new stream and a seek. Stereo at 44100 with 2 bytes a
// sample gives 176400 bytes a second.
void TFFMpegAudio::ResetOutput() {
  const TFFmpegSettings& s = FFmpegSettings();
  channels_ = s.OutputChannels;
  rate_ = s.OutputSampleRate;
  format_ = s.OutputSampleFormat;
  bytesPerSample_ = ff::av_get_bytes_per_sample ? ff::av_get_bytes_per_sample(format_) : 2;
  bytesPerSecond_ = channels_ * rate_ * bytesPerSample_;
  decodedTime_ = 0;
  outputBytes_ = 0;
  flushed_ = false;
}

// Unlike the video decoder, this succeeds for a file without sound, so the caller looks at
// AudioStreamCount or the answer of SelectStream.
bool TFFMpegAudio::Open(TStream* stream, const std::u16string& name) {
  if (!EnsureFFmpegLoaded()) return false;
  if (codec_) ff::avcodec_free_context(&codec_);
  selected_ = firstAudio_ = -1;
  audioStreamCount_ = 0;
  ResetOutput();
  if (!stream_->Open(stream, name)) {
    Log(u"ffmpeg: " + stream_->ErrorText());
    return false;
  }
  AVFormatContext* ctx = stream_->Context();
  streamCount_ = static_cast<int32_t>(ctx->nb_streams);
  duration_ = ctx->duration;
  for (int32_t i = 0; i < streamCount_; ++i) {
    if (ctx->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
    if (firstAudio_ < 0) firstAudio_ = i;
    ++audioStreamCount_;
  }
  return true;
}

int32_t TFFMpegAudio::SelectStream(int32_t index) {
  AVFormatContext* ctx = stream_->Context();
  if (!ctx) return -1;
  if (index == -1) {
    if (selected_ >= 0) return selected_;
    if (firstAudio_ < 0) {
      Log(u"ffmpeg: No audio stream.");
      return -1;
    }
    index = firstAudio_;
  }
  if (index < 0 || index >= streamCount_) {
    Log(u"ffmpeg: Stream index is invalid (" + IntText(index) + u")");
    return -1;
  }
  if (ctx->streams[index]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) {
    Log(u"ffmpeg: Stream is not audio stream (" + IntText(index) + u")");
    return -1;
  }
  if (index != selected_) {
    selected_ = index;
    ResetOutput();
    // The resampler was built for the old stream's input. The -1 matches no real sample format, so
    // ConvertFrame records the input format anew at the next frame.
    if (swr_) ff::swr_free(&swr_);
    inFormat_ = -1;
  }
  return selected_;
}

AVCodecContext* TFFMpegAudio::OpenDecoder(int32_t index) {
  AVFormatContext* ctx = stream_->Context();
  if (!ctx || index < 0 || index >= streamCount_) return nullptr;
  AVStream* s = ctx->streams[index];
  if (s->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) AssertFailure(u"", kUnit, kNotAudioLine);
  if (codec_) return codec_;
  const AVCodec* decoder = ff::avcodec_find_decoder(s->codecpar->codec_id);
  if (!decoder) {
    Log(u"ffmpeg: Unsupported codec (id=" + IntText(s->codecpar->codec_id) + u") for input file stream #" +
        IntText(index));
    return nullptr;
  }
  codec_ = ff::avcodec_alloc_context3(decoder);
  if (!codec_ || ff::avcodec_parameters_to_context(codec_, s->codecpar) < 0 ||
      ff::avcodec_open2(codec_, decoder, nullptr) < 0) {
    Log(u"ffmpeg: Error while opening codec for input file stream #" + IntText(index));
    if (codec_) ff::avcodec_free_context(&codec_);
    return nullptr;
  }
  codec_->pkt_timebase = s->time_base;
  return codec_;
}

// The playing time of the bytes now in the output: 176400 bytes of stereo 16 bit at 44100 are
// 1000000 microseconds.
int64_t TFFMpegAudio::OutputDuration() const {
  if (bytesPerSample_ <= 0 || rate_ <= 0 || channels_ <= 0) return 0;
  return std::llround(static_cast<double>(outputBytes_) * kMicroseconds / bytesPerSample_ / rate_ / channels_);
}

// Appends the frame to output_ in the output format and returns the samples added for each
// channel, or a negative number on failure. It can return 0 while the resampler is still holding
// samples back.
int TFFMpegAudio::ConvertFrame(AVFrame* frame) {
  AVChannelLayout layout{};
  if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame->ch_layout.nb_channels <= 0) {
    // A frame without a layout takes the default one of its channel count,
    // which the resampler can work with.
    ff::av_channel_layout_default(&layout, std::max(frame->ch_layout.nb_channels, 1));
  } else {
    ff::av_channel_layout_copy(&layout, &frame->ch_layout);
  }
  // Sound can change its format in mid-stream. A resampler is tied to one input format, so it is
  // dropped here and made again below when next needed.
  if (frame->format != inFormat_ || frame->sample_rate != inRate_ || ff::av_channel_layout_compare(&layout, &inLayout_)) {
    if (swr_) ff::swr_free(&swr_);
    inFormat_ = frame->format;
    inRate_ = frame->sample_rate;
    ff::av_channel_layout_uninit(&inLayout_);
    ff::av_channel_layout_copy(&inLayout_, &layout);
  }
  // output_ grows but is not shrunk here, so outputBytes_ and not its size tells how much of it is
  // valid.
  auto append = [&](const uint8_t* bytes, size_t count) {
    if (output_.size() < outputBytes_ + count) output_.resize(outputBytes_ + count);
    std::memcpy(output_.data() + outputBytes_, bytes, count);
    outputBytes_ += static_cast<uint32_t>(count);
  };
  int result = 0;
  // Sound that is already in the output format is copied as it is: 1024 stereo samples of 2 bytes
  // are 4096 bytes. Planar sound is left out, because there the first plane holds just one
  // channel.
  if (frame->format == format_ && layout.nb_channels == channels_ && frame->sample_rate == rate_ &&
      !ff::av_sample_fmt_is_planar(format_)) {
    size_t bytes = size_t(frame->nb_samples) * channels_ * bytesPerSample_;
    append(frame->extended_data[0], bytes);
    ff::av_channel_layout_uninit(&layout);
    return frame->nb_samples;
  }
  if (!swr_) {
    AVChannelLayout out{};
    ff::av_channel_layout_default(&out, channels_);
    int made = ff::swr_alloc_set_opts2(&swr_, &out, format_, rate_, &inLayout_, static_cast<AVSampleFormat>(inFormat_),
                                       inRate_, 0, nullptr);
    ff::av_channel_layout_uninit(&out);
    if (made < 0 || !swr_ || ff::swr_init(swr_) < 0) {
      Log(u"ffmpeg: swr_init() failed");
      Log(u"ffmpeg: Can not resample");
      if (swr_) ff::swr_free(&swr_);
      ff::av_channel_layout_uninit(&layout);
      return -1;
    }
  }
  ff::av_channel_layout_uninit(&layout);
  // 1024 samples from 48000 to 44100 give 940, plus 256 for held samples makes 1196. The product
  // is 64 bit, and the lower bound of 1 avoids a division by zero.
  int capacity = static_cast<int>(int64_t(frame->nb_samples) * rate_ / std::max(inRate_, 1) + kResampleSlack);
  int size = ff::av_samples_get_buffer_size(nullptr, channels_, capacity, format_, 0);
  if (size < 0) return -1;
  // Keeps the buffer when it is large enough. On failure the pointer becomes null, which is what
  // the next test relies on.
  ff::av_fast_malloc(&convertBuffer_, &convertSize_, static_cast<size_t>(size));
  if (!convertBuffer_) {
    Log(u"ffmpeg: av_fast_malloc() failed");
    return AVERROR(ENOMEM);
  }
  const uint8_t** in = const_cast<const uint8_t**>(frame->extended_data);
  int inSamples = frame->nb_samples;
  // A full output means the resampler still holds samples: take them too
  // rather than starting it anew, which would drop them.
  for (;;) {
    // A single plane is handed over, so format_ has to be a packed format, with the channels
    // interleaved.
    uint8_t* out[1] = {convertBuffer_};
    int made = ff::swr_convert(swr_, out, capacity, in, inSamples);
    if (made < 0) {
      Log(u"ffmpeg: swr_convert() failed");
      return made;
    }
    append(convertBuffer_, size_t(made) * channels_ * bytesPerSample_);
    result += made;
    if (made < capacity) break;
    in = nullptr;
    inSamples = 0;
  }
  return result;
}

// Takes the tail out of the resampler; swr_ has to exist, which DecodeNext checks. Null input
// tells it that no more sound comes, and the loop goes on, up to 4096 samples a turn, until
// nothing is returned.
void TFFMpegAudio::FlushResampler() {
  int capacity = kResampleSlack * 16;
  int size = ff::av_samples_get_buffer_size(nullptr, channels_, capacity, format_, 0);
  if (size < 0) return;
  ff::av_fast_malloc(&convertBuffer_, &convertSize_, static_cast<size_t>(size));
  if (!convertBuffer_) return;
  for (;;) {
    uint8_t* out[1] = {convertBuffer_};
    int made = ff::swr_convert(swr_, out, capacity, nullptr, 0);
    if (made <= 0) return;
    size_t bytes = size_t(made) * channels_ * bytesPerSample_;
    if (output_.size() < outputBytes_ + bytes) output_.resize(outputBytes_ + bytes);
    std::memcpy(output_.data() + outputBytes_, convertBuffer_, bytes);
    outputBytes_ += static_cast<uint32_t>(bytes);
  }
}

// Replaces the output with the sound of the next packet's frames, so the caller takes the bytes
// before calling again. True does not promise bytes: at the end of the input it keeps answering
// true with none, and the caller has to tell the end by EndOfInput.
bool TFFMpegAudio::DecodeNext() {
  outputBytes_ = 0;
  if (selected_ < 0 && SelectStream(-1) < 0) return false;
  AVCodecContext* codec = OpenDecoder(selected_);
  if (!codec) return false;
  if (!frame_) frame_ = ff::av_frame_alloc();
  if (!frame_) return false;
  AVStream* s = stream_->Context()->streams[selected_];
  // Stays as it is when ReadPacket has nothing more to give, which leads to the flush below.
  int code = AVERROR_EOF;
  while (stream_->ReadPacket({selected_, codec})) {
    code = ff::avcodec_receive_frame(codec, frame_);
    if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
      stream_->ReleasePending();
      if (code == AVERROR_EOF) break;
      continue;
    }
    if (code < 0) break;
    for (;;) {
      if (frame_->pts != AV_NOPTS_VALUE) {
        int64_t start = s->start_time != AV_NOPTS_VALUE ? s->start_time : 0;
        decodedTime_ = ToMicroseconds(frame_->pts - start, s->time_base);
      }
      int converted = ConvertFrame(frame_);
      // decodedTime_ thereby marks the end of the frame, not its start: 1024 samples at 48000 add
      // 21333 microseconds. A frame without a timestamp just carries the count on.
      if (frame_->sample_rate > 0)
        decodedTime_ += int64_t(frame_->nb_samples) * kMicroseconds / frame_->sample_rate;
      ++decodeCount_;
      ff::av_frame_unref(frame_);
      // The packet stays pending after this break, so the next call receives the codec's next
      // frame before anything new is read.
      if (converted <= 0) break;
      code = ff::avcodec_receive_frame(codec, frame_);
      if (code != 0) break;
    }
    if (code == AVERROR(EAGAIN)) stream_->ReleasePending();
    break;
  }
  if (code == AVERROR_EOF && swr_ && !flushed_) {
    // The resampler holds the last samples back until it is told the input ended.
    flushed_ = true;
    FlushResampler();
  }
  if (code == AVERROR(EAGAIN) && outputBytes_ > 0) code = 0;
  return code == 0 || code == AVERROR_EOF || code == AVERROR(EAGAIN);
}

// Seeks the container back and then decodes forward, since a packet seldom starts at the wanted
// time. With frames of 1024 samples at 48000, a seek to 1000000 stops at the frame that ends at
// 1002666.
bool TFFMpegAudio::SeekToTime(int64_t time) {
  if (selected_ < 0 && SelectStream(-1) < 0) return false;
  bool ok = stream_->Seek(codec_, selected_, time, 0);
  // Before anything was decoded the input still stands at its start, so a seek to 0 succeeds even
  // in a stream that cannot seek.
  bool fresh = decodeCount_ == 0;
  ResetOutput();
  if (!ok && !(fresh && time == 0)) return false;
  if (time <= 0) return true;
  while (!stream_->EndOfInput() || stream_->PacketPending()) {
    if (!DecodeNext()) break;
    if (decodedTime_ >= time) break;
    // Needed because DecodeNext still answers true after the last sample; without this test, a
    // time beyond the end could keep the loop waiting for sound that does not come.
    if (outputBytes_ == 0 && stream_->EndOfInput()) break;
  }
  return true;
}

}  // namespace cv
