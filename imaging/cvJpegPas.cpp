/*
 * Turns JPEG bytes held in memory into a DIB through libjpeg, and reads the picture's size from
 * the header. A TJpegLoader keeps the bytes and options between calls, while each header read or
 * decode builds its own TJpegWork, which the callbacks find again through client_data. The bytes
 * have to be in Data before a decode, which starts from the first byte again. An error in libjpeg
 * jumps back into Guarded and comes out as a message code: the header read raises it, the decode
 * answers with null.
 */
#include "imaging/cvJpegPas.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <jerror.h>

#include "core/SysLock.h"
#include "core/cvUTF8.h"
#include "winport/kernel32/kernel32_memory.h"

namespace cv {

namespace {

constexpr char16_t kUnitName[] = u"cvJpegPas";
constexpr int kErrorLine = 162;
constexpr char kErrorText[] = "JPEG error #%d";
constexpr size_t kMaxErrorText = 255;
// Rows asked of libjpeg at a time: as many as one MCU row of a 2 x 2
// subsampled picture gives, so that a call is not made for every row.
constexpr JDIMENSION kRowsPerRead = 16;
constexpr int kQuantizedColors = 236;
constexpr int64_t kProgressIntervalMs = 500;
constexpr int32_t kRedrawRows = 3;
constexpr int32_t kCmykComponents = 4;
// Coefficient arrays this big and more come from the platform's big blocks.
constexpr size_t kBigArrayBytes = size_t(1) << 20;

}  // namespace

struct TJpegWork;

namespace {

// Pub has to stay the first field: libjpeg stores its address, and the callbacks cast that address
// back to the whole record.
struct TJpegSource {
  jpeg_source_mgr Pub;
  TJStream* Stream;
  // Nothing was there to hand out.
  bool StartOfFile;
};

struct TJpegProgress {
  jpeg_progress_mgr Pub;
  TJpegWork* Work;
};

// A whole-picture coefficient array of a component, in one big block.
struct TBigArray {
  JBLOCKARRAY Rows;
  void* Block;
  JDIMENSION BlocksPerRow;
  JDIMENSION RowCount;
  bool PreZero;
};

// libjpeg's own memory manager, whose methods the decode wraps.
struct TMemoryMethods {
  decltype(jpeg_memory_mgr::request_virt_barray) Request;
  decltype(jpeg_memory_mgr::realize_virt_arrays) Realize;
  decltype(jpeg_memory_mgr::access_virt_barray) Access;
  decltype(jpeg_memory_mgr::free_pool) FreePool;
  decltype(jpeg_memory_mgr::self_destruct) SelfDestruct;
};

}  // namespace

// One header read or decode: libjpeg's records, the progress state and
// the jump target of libjpeg's error exit.
struct TJpegWork {
  explicit TJpegWork(TJpegLoader* loader);
  ~TJpegWork() { jpeg_destroy_decompress(&Info); }
  TJpegWork(const TJpegWork&) = delete;
  TJpegWork& operator=(const TJpegWork&) = delete;

  void InstallSource(TJStream* stream);
  void InstallBigArrays();
  void ReleaseBigArrays();
  void SetUp();
  void Decode();
  void CopyColorMap();
  void ReadRows(JDIMENSION until);
  void Monitor();

  jpeg_error_mgr Error;
  TJpegProgress Progress;
  TJpegLoader* Loader;
  int32_t LastPercent = -1;
  int64_t LastTime = 0;
  bool HasTime = false;
  JDIMENSION LastRow = 0;
  J_DCT_METHOD SavedDct = JDCT_ISLOW;
  boolean SavedTwoPass = FALSE;
  J_DITHER_MODE SavedDither = JDITHER_NONE;
  jpeg_decompress_struct Info;
  TJpegSource Source;
  std::jmp_buf Jump;
  int32_t ErrorCode = 0;
  // Not owned here: GetBitmap takes it out before this object goes and then wraps or frees it.
  TFastDIB* Dib = nullptr;
  JSAMPARRAY CmykRows = nullptr;
  // A progressive picture's coefficients, whole: from libjpeg's heap they
  // would be fresh pages for every decode.
  TMemoryMethods Memory{};
  TBigArray BigArrays[MAX_COMPONENTS];
  int BigArrayCount = 0;
};

namespace {

// libjpeg requires that this does not return, so it stores the code and jumps to the setjmp in
// Guarded, whose frame is still live while the step runs.
void ErrorExit(j_common_ptr info) {
  auto* work = static_cast<TJpegWork*>(info->client_data);
  work->ErrorCode = info->err->msg_code;
  std::longjmp(work->Jump, 1);
}

// Warnings of corrupt data are ignored: the picture is what libjpeg made.
void EmitMessage(j_common_ptr, int) {}
void OutputMessage(j_common_ptr) {}
void FormatMessage(j_common_ptr, char* buffer) { buffer[0] = 0; }
void ResetErrorManager(j_common_ptr info) {
  info->err->num_warnings = 0;
  info->err->msg_code = 0;
}

// The whole file goes to libjpeg at once: its fast Huffman decoder runs
// only while the buffer holds a good many bytes of an MCU, so handing it
// the file in small pieces would keep it on the slow one.
void InitSource(j_decompress_ptr info) {
  auto* src = reinterpret_cast<TJpegSource*>(info->src);
  TJStream* stream = src->Stream;
  const int32_t n = std::max(stream->Size - stream->Position, 0);
  src->Pub.next_input_byte = stream->Bytes.data() + stream->Position;
  src->Pub.bytes_in_buffer = static_cast<size_t>(n);
  stream->Position += n;
  src->StartOfFile = n == 0;
}

// Past the end: a file that ends early is closed with an end marker.
boolean FillInputBuffer(j_decompress_ptr info) {
  static const JOCTET kEndOfImage[] = {0xFF, JPEG_EOI};
  auto* src = reinterpret_cast<TJpegSource*>(info->src);
  if (src->StartOfFile) ERREXIT(info, JERR_INPUT_EMPTY);
  WARNMS(info, JWRN_JPEG_EOF);
  src->Pub.next_input_byte = kEndOfImage;
  src->Pub.bytes_in_buffer = sizeof kEndOfImage;
  return TRUE;
}

void SkipInputData(j_decompress_ptr info, long count) {
  auto* src = reinterpret_cast<TJpegSource*>(info->src);
  if (count <= 0) return;
  // A skip may go past the end of the buffer. Each refill adds the two marker bytes, so the loop
  // ends: 5 bytes to skip with 2 left take two refills and leave 1 byte.
  while (count > long(src->Pub.bytes_in_buffer)) {
    count -= long(src->Pub.bytes_in_buffer);
    FillInputBuffer(info);
  }
  src->Pub.next_input_byte += count;
  src->Pub.bytes_in_buffer -= size_t(count);
}

void TermSource(j_decompress_ptr) {}

TJpegWork* WorkOf(j_common_ptr info) { return static_cast<TJpegWork*>(info->client_data); }

TBigArray* BigArrayOf(TJpegWork* work, jvirt_barray_ptr array) {
  for (int i = 0; i < work->BigArrayCount; ++i)
    if (reinterpret_cast<jvirt_barray_ptr>(&work->BigArrays[i]) == array) return &work->BigArrays[i];
  return nullptr;
}

// Image-pool arrays of at least kBigArrayBytes get a slot in BigArrays while one is free; the rest
// go to libjpeg. A JBLOCK takes 128 bytes, so 128 by 64 blocks make exactly 1 MiB and get a slot,
// while 127 by 64 do not. No memory is taken yet. The slot's address serves as the handle, which
// libjpeg just passes back.
jvirt_barray_ptr RequestBlockArray(j_common_ptr info, int pool, boolean preZero, JDIMENSION blocksPerRow,
                                   JDIMENSION rows, JDIMENSION maxAccess) {
  TJpegWork* work = WorkOf(info);
  if (pool != JPOOL_IMAGE || size_t(blocksPerRow) * rows * sizeof(JBLOCK) < kBigArrayBytes ||
      work->BigArrayCount == MAX_COMPONENTS)
    return work->Memory.Request(info, pool, preZero, blocksPerRow, rows, maxAccess);
  TBigArray& array = work->BigArrays[work->BigArrayCount++];
  array = {nullptr, nullptr, blocksPerRow, rows, preZero != FALSE};
  return reinterpret_cast<jvirt_barray_ptr>(&array);
}

// Zero-filled memory is what libjpeg makes of an array to be pre-zeroed.
void RealizeArrays(j_common_ptr info) {
  TJpegWork* work = WorkOf(info);
  work->Memory.Realize(info);
  for (int i = 0; i < work->BigArrayCount; ++i) {
    TBigArray& array = work->BigArrays[i];
    if (array.Rows) continue;
    const auto bytes = static_cast<SIZE_T>(size_t(array.BlocksPerRow) * array.RowCount * sizeof(JBLOCK));
    // The block goes into its slot before the next allocation can fail, so that ReleaseBigArrays
    // finds it if that one jumps out.
    array.Block = array.PreZero ? VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
                                : winport::VirtualAllocToFill(bytes);
    if (!array.Block) ERREXIT1(info, JERR_OUT_OF_MEMORY, 4);
    array.Rows = static_cast<JBLOCKARRAY>(
        (*info->mem->alloc_small)(info, JPOOL_IMAGE, sizeof(JBLOCKROW) * size_t(array.RowCount)));
    // The row table itself lies in libjpeg's image pool. Row r starts r * BlocksPerRow blocks into
    // the big block: with 128 blocks a row, row 2 starts at block 256.
    auto* blocks = static_cast<JBLOCKROW>(array.Block);
    for (JDIMENSION r = 0; r < array.RowCount; ++r) array.Rows[r] = blocks + size_t(r) * array.BlocksPerRow;
  }
}

JBLOCKARRAY AccessBlockArray(j_common_ptr info, jvirt_barray_ptr ptr, JDIMENSION start, JDIMENSION count,
                             boolean writable) {
  TJpegWork* work = WorkOf(info);
  TBigArray* array = BigArrayOf(work, ptr);
  if (!array) return work->Memory.Access(info, ptr, start, count, writable);
  if (!array->Rows || start + count > array->RowCount) ERREXIT(info, JERR_BAD_VIRTUAL_ACCESS);
  return array->Rows + start;
}

void FreeMemoryPool(j_common_ptr info, int pool) {
  TJpegWork* work = WorkOf(info);
  // The row tables go with the image pool, so the blocks go too, and the count is back at 0 before
  // another picture can ask for arrays.
  if (pool == JPOOL_IMAGE) work->ReleaseBigArrays();
  work->Memory.FreePool(info, pool);
}

void DestroyMemory(j_common_ptr info) {
  TJpegWork* work = WorkOf(info);
  // libjpeg's self_destruct may free its pools without passing through FreeMemoryPool, so the
  // blocks are released here. After an earlier release this does nothing, as BigArrayCount is then
  // 0.
  work->ReleaseBigArrays();
  work->Memory.SelfDestruct(info);
}

void ProgressMonitor(j_common_ptr info) {
  reinterpret_cast<TJpegProgress*>(info->progress)->Work->Monitor();
}

// Runs step under libjpeg's error exit; the message code, or 0. The steps
// hold no objects with destructors, so the jump back skips nothing.
template <class F>
int32_t Guarded(TJpegWork& work, F&& step) {
  if (setjmp(work.Jump)) return work.ErrorCode;
  step();
  return 0;
}

// The product of two values from 0 to 255, scaled back to that range and rounded to nearest: 200
// and 128 give 25727 / 255 = 100. The largest sum, 65152, still gives 255, so the cast loses
// nothing.
uint8_t MulDiv255(uint32_t a, uint32_t b) { return static_cast<uint8_t>((a * b + 127) / 255); }

}  // namespace

TJpegWork::TJpegWork(TJpegLoader* loader) : Loader(loader) {
  // With Info zeroed, jpeg_destroy_decompress finds no memory manager and does nothing if
  // jpeg_create_decompress did not get that far.
  std::memset(&Info, 0, sizeof Info);
  std::memset(&Source, 0, sizeof Source);
  std::memset(&Progress, 0, sizeof Progress);
  jpeg_std_error(&Error);
  // These replace defaults that jpeg_std_error has just set, among them an error_exit that would
  // end the process, so they have to come after it.
  Error.error_exit = ErrorExit;
  Error.emit_message = EmitMessage;
  Error.output_message = OutputMessage;
  Error.format_message = FormatMessage;
  Error.reset_error_mgr = ResetErrorManager;
  Info.err = &Error;
  Progress.Pub.progress_monitor = ProgressMonitor;
  Progress.Work = this;
}

// Must follow jpeg_create_decompress, which clears Info apart from err and client_data and would
// wipe src and progress.
void TJpegWork::InstallSource(TJStream* stream) {
  Info.client_data = this;
  Info.progress = &Progress.Pub;
  Source.Stream = stream;
  Source.Pub.init_source = InitSource;
  Source.Pub.fill_input_buffer = FillInputBuffer;
  Source.Pub.skip_input_data = SkipInputData;
  Source.Pub.resync_to_restart = jpeg_resync_to_restart;
  Source.Pub.term_source = TermSource;
  Info.src = &Source.Pub;
  stream->Seek(0);
}

// Needs the memory manager made by jpeg_create_decompress, and has to run before libjpeg asks for
// coefficient arrays. A second call would save the wrappers as the originals and make them call
// themselves.
void TJpegWork::InstallBigArrays() {
  Info.client_data = this;
  jpeg_memory_mgr* mem = Info.mem;
  Memory = {mem->request_virt_barray, mem->realize_virt_arrays, mem->access_virt_barray, mem->free_pool,
            mem->self_destruct};
  mem->request_virt_barray = RequestBlockArray;
  mem->realize_virt_arrays = RealizeArrays;
  mem->access_virt_barray = AccessBlockArray;
  mem->free_pool = FreeMemoryPool;
  mem->self_destruct = DestroyMemory;
}

void TJpegWork::ReleaseBigArrays() {
  for (int i = 0; i < BigArrayCount; ++i)
    if (BigArrays[i].Block) VirtualFree(BigArrays[i].Block, 0, MEM_RELEASE);
  BigArrayCount = 0;
}

void TJpegWork::SetUp() {
  TJpegLoader* l = Loader;
  Info.scale_num = 1;
  // Scale 0 to 3 gives 1/1, 1/2, 1/4 or 1/8.
  Info.scale_denom = 1u << l->Scale;
  Info.do_block_smoothing = l->BlockSmoothing;
  // The DIB holds blue, green, red.
  if (Info.out_color_space == JCS_RGB) Info.out_color_space = JCS_EXT_BGR;
  if (l->ForceGray) Info.out_color_space = JCS_GRAYSCALE;
  // Grey output goes through the quantizer too, so that it comes with a colour map for
  // CopyColorMap.
  if (l->EightBitOutput || Info.out_color_space == JCS_GRAYSCALE) {
    Info.quantize_colors = TRUE;
    Info.desired_number_of_colors = kQuantizedColors;
  }
  if (l->FastMode) {
    Info.dct_method = JDCT_IFAST;
    Info.two_pass_quantize = FALSE;
    Info.dither_mode = JDITHER_ORDERED;
  }
  // Saved after the fast mode has had its say, because the last pass of a progressive display goes
  // back to these.
  SavedDct = Info.dct_method;
  SavedTwoPass = Info.two_pass_quantize;
  SavedDither = Info.dither_mode;
  if (l->ProgressiveDisplay && jpeg_has_multiple_scans(&Info)) {
    Info.buffered_image = TRUE;
    // libjpeg has to know before the start that two-pass quantizing may be switched on later, as
    // Decode does for the last pass.
    Info.enable_2pass_quant = SavedTwoPass;
    Info.dct_method = JDCT_IFAST;
    Info.two_pass_quantize = FALSE;
    Info.dither_mode = JDITHER_ORDERED;
  }
}

void TJpegWork::CopyColorMap() {
  if (Dib->Depth() != 8 || !Info.colormap) return;
  TJpegLoader* l = Loader;
  l->ColorCount = Info.actual_number_of_colors;
  for (int i = 0; i < l->ColorCount; ++i) {
    if (Info.out_color_space == JCS_GRAYSCALE) {
      uint8_t g = Info.colormap[0][i];
      l->ColorTable[i] = {g, g, g};
    } else {
      l->ColorTable[i] = {Info.colormap[0][i], Info.colormap[1][i], Info.colormap[2][i]};
    }
  }
}

void TJpegWork::ReadRows(JDIMENSION until) {
  const bool cmyk = Info.out_color_space == JCS_CMYK;
  if (cmyk && !CmykRows)
    CmykRows = (*Info.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&Info), JPOOL_IMAGE,
                                         Info.output_width * kCmykComponents, kRowsPerRead);
  JSAMPROW targets[kRowsPerRead];
  while (Info.output_scanline < until) {
    const JDIMENSION first = Info.output_scanline;
    // The last batch is cut to fit: with 100 rows and 96 done, 4 are asked for. libjpeg may return
    // fewer than asked, so the loop goes by output_scanline.
    const JDIMENSION wanted = std::min(until - first, kRowsPerRead);
    for (JDIMENSION i = 0; i < wanted; ++i) targets[i] = Dib->ImageRow(static_cast<int32_t>(first + i));
    const JDIMENSION got = jpeg_read_scanlines(&Info, cmyk ? CmykRows : targets, wanted);
    if (got == 0) break;
    if (!cmyk) continue;
    // Adobe writes CMYK inverted; others store ink amounts.
    const bool inverted = Info.saw_Adobe_marker;
    for (JDIMENSION i = 0; i < got; ++i) {
      const uint8_t* s = CmykRows[i];
      uint8_t* target = targets[i];
      for (JDIMENSION x = 0; x < Info.output_width; ++x, s += kCmykComponents, target += 3) {
        uint32_t c = s[0], m = s[1], y = s[2], k = s[3];
        // Brings both kinds to the form where 255 means no ink, so that the products below give
        // light: full ink, 255, becomes 0.
        if (!inverted) {
          c = 255 - c;
          m = 255 - m;
          y = 255 - y;
          k = 255 - k;
        }
        target[0] = MulDiv255(y, k);
        target[1] = MulDiv255(m, k);
        target[2] = MulDiv255(c, k);
      }
    }
  }
}

// Runs inside Guarded. Creation comes first, then the memory and source hooks, then the header,
// whose colour space and scan layout SetUp looks at. The options have to be set before
// jpeg_start_decompress fixes the output size.
void TJpegWork::Decode() {
  TJpegLoader* l = Loader;
  jpeg_create_decompress(&Info);
  InstallBigArrays();
  InstallSource(l->Data->Stream);
  jpeg_read_header(&Info, TRUE);
  SetUp();
  // Has to match the quantizing test in SetUp: a quantized pixel is one byte, not three.
  const int32_t depth = l->EightBitOutput || Info.out_color_space == JCS_GRAYSCALE ? 8 : 24;
  l->Report(kJpegStageStarting, 0, false, TRect{});
  jpeg_start_decompress(&Info);
  // Every row is written before the DIB leaves the decode; a failed decode
  // frees it unseen.
  Dib = New<TFastDIB>();
  Dib->SetSizeToFill(static_cast<int32_t>(Info.output_width), static_cast<int32_t>(Info.output_height), depth);
  if (Info.buffered_image) {
    // Puts out rough passes as scans arrive. Input is taken up to the start of a scan, then the
    // picture is drawn from the coefficients so far, over the same DIB rows. The end of the image
    // ends the loop.
    for (;;) {
      int r;
      do r = jpeg_consume_input(&Info);
      while (r != JPEG_REACHED_SOS && r != JPEG_REACHED_EOI && r != JPEG_SUSPENDED);
      if (r != JPEG_REACHED_SOS) break;
      jpeg_start_output(&Info, Info.input_scan_number);
      if (Progress.Pub.completed_passes == 0) CopyColorMap();
      ReadRows(Info.output_height);
      jpeg_finish_output(&Info);
    }
    Info.dct_method = SavedDct;
    Info.dither_mode = SavedDither;
    // The rough passes left a one-pass map. Clearing it lets libjpeg choose a new one from the
    // finished picture.
    if (SavedTwoPass) {
      Info.two_pass_quantize = TRUE;
      Info.colormap = nullptr;
    }
    jpeg_start_output(&Info, Info.input_scan_number);
  }
  // A direct decode has copied no map yet, and a two-pass run has just made a new one.
  if (!Info.buffered_image || SavedTwoPass) CopyColorMap();
  ReadRows(Info.output_height);
  if (Info.buffered_image) jpeg_finish_output(&Info);
  jpeg_finish_decompress(&Info);
}

// The first call just starts the clock. Later ones go through at most every 500 ms, and an
// unchanged percentage is dropped.
void TJpegWork::Monitor() {
  const int64_t now = GetClockMs();
  if (HasTime && now - LastTime < kProgressIntervalMs) return;
  const bool first = !HasTime;
  HasTime = true;
  LastTime = now;
  if (first) return;
  TRect rect{0, static_cast<int32_t>(LastRow), static_cast<int32_t>(Info.output_width),
             static_cast<int32_t>(Info.output_scanline)};
  // The scanline has gone back towards the top since the last report, as it does in a new pass;
  // the rectangle then runs from LastRow to the bottom.
  if (Info.output_scanline < LastRow) rect.Bottom = static_cast<int32_t>(Info.output_height);
  const auto& p = Progress.Pub;
  const double passes = p.total_passes > 0 ? p.total_passes : 1;
  const double fraction = p.pass_limit > 0 ? double(p.pass_counter) / double(p.pass_limit) : 0;
  // One of two passes done and 50 of 100 units into the second give 100 * (1 + 0.5) / 2 = 75.
  const auto percent = static_cast<int32_t>(100.0 * (p.completed_passes + fraction) / passes);
  if (percent == LastPercent) return;
  LastPercent = percent;
  LastRow = Info.output_scanline;
  Loader->Report(kJpegStageRunning, percent, rect.Bottom - rect.Top > kRedrawRows, rect);
}

void TJStream::SetSize(int32_t n) {
  if (n < 1) {
    Bytes.clear();
    Size = 0;
    Position = 0;
    return;
  }
  if (n != Size) Size = n;
  if (Bytes.size() < size_t(n)) Bytes.resize(size_t(n));
  if (Position > Size) Position = Size;
}

void TJStream::Seek(int32_t pos) { Position = pos < 0 ? 0 : (pos > Size ? Size : pos); }

int32_t TJStream::Read(void* buffer, int32_t count) {
  int32_t n = std::min(count, Size - Position);
  if (n < 1) return 0;
  std::memcpy(buffer, Bytes.data() + Position, size_t(n));
  Position += n;
  return n;
}

TJPEGData::TJPEGData() { Stream = New<TJStream>(); }

void TJPEGData::Dispose() {
  cv::Free(Stream);
  Stream = nullptr;
  TRefObject::Dispose();
}

const TJpegOptions JpegDefaults = {90, false, true, false, false, false, 0, true};

TJpegLoader::TJpegLoader() {
  Quality = JpegDefaults.Quality;
  ForceGray = JpegDefaults.ForceGray;
  FastMode = JpegDefaults.FastMode;
  EightBitOutput = JpegDefaults.EightBitOutput;
  ProgressiveDisplay = JpegDefaults.ProgressiveDisplay;
  MultiScan = JpegDefaults.MultiScan;
  Scale = JpegDefaults.Scale;
  BlockSmoothing = JpegDefaults.BlockSmoothing;
  Data = New<TJPEGData>();
}

void TJpegLoader::Dispose() {
  cv::Free(Data);
  Data = nullptr;
  TRefObject::Dispose();
}

void TJpegLoader::Report(int32_t stage, int32_t percent, bool redraw, const TRect& rect) {
  if (ProgressProc) ProgressProc(ProgressData, this, stage, percent, redraw, rect, std::u16string());
}

void TJpegLoader::ReadHeader(TByteReader& stream, int64_t maxBytes) {
  // The stream's Size is 32 bits wide, so the count is held between 0 and INT32_MAX; a negative
  // maxBytes reads nothing.
  const int64_t n = std::clamp<int64_t>(std::min<int64_t>(maxBytes, int64_t(stream.Remaining())), 0, INT32_MAX);
  auto bytes = stream.Take(static_cast<size_t>(n));
  ParseHeader(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void TJpegLoader::ReadHeader(TStream* stream, int64_t maxBytes) {
  ParseHeader(ReadStreamBytes(stream, std::clamp<int64_t>(maxBytes, 0, INT32_MAX)));
}

void TJpegLoader::ParseHeader(std::vector<uint8_t> bytes) {
  cv::Free(Data);
  Data = New<TJPEGData>();
  Data->Stream->Bytes = std::move(bytes);
  Data->Stream->Size = static_cast<int32_t>(Data->Stream->Bytes.size());
  if (Data->Stream->Size < 1) return;
  int32_t code;
  {
    TJpegWork work(this);
    code = Guarded(work, [&] {
      jpeg_create_decompress(&work.Info);
      work.InstallSource(Data->Stream);
      jpeg_read_header(&work.Info, TRUE);
      Data->Width = static_cast<int32_t>(work.Info.image_width);
      Data->Height = static_cast<int32_t>(work.Info.image_height);
      Data->Gray = work.Info.jpeg_color_space == JCS_GRAYSCALE;
      MultiScan = jpeg_has_multiple_scans(&work.Info);
    });
  }
  // Raised after work has gone out of scope, so that libjpeg's memory is already freed by then.
  if (code) RaiseJpegError(code);
  CheckPicturePixels(Data->Width, Data->Height);
}

void TJpegLoader::GetSize(int32_t& width, int32_t& height) const {
  width = Data ? Data->Width : 0;
  height = Data ? Data->Height : 0;
}

// The requested scale, capped at 3, takes the place of the Scale option during the decode. The
// option is put back afterwards, also when the decode fails.
TDibBitmap* TJpegLoader::GetBitmap(uint8_t scale) {
  ColorCount = 0;
  const uint8_t savedScale = Scale;
  Scale = std::min(scale, kJpegMaxScale);
  TFastDIB* dib = nullptr;
  bool ok = false;
  {
    TJpegWork work(this);
    // Guarded deals with libjpeg's errors; this catches what the C++ code of the step throws, the
    // DIB setup included.
    try {
      ok = Guarded(work, [&] { work.Decode(); }) == 0;
    } catch (const std::exception&) {
      ok = false;
    }
    dib = work.Dib;
  }
  Scale = savedScale;
  // Sent after a failed decode as well, so a listener cannot take it for success.
  Report(kJpegStageFinished, 100, true, TRect{});
  if (!ok) {
    cv::Free(dib);
    return nullptr;
  }
  return WrapFastDIB(dib, true);
}

void RaiseJpegError(int32_t code) {
  std::string text = kErrorText;
  const std::string number = std::to_string(code);
  // Code 42 gives "JPEG error #42".
  size_t at = text.find("%d");
  if (at == std::string::npos)
    text += " " + number;
  else
    text.replace(at, 2, number);
  if (text.size() > kMaxErrorText) text.resize(kMaxErrorText);
  AssertFailure(Utf8ToUtf16(text), kUnitName, kErrorLine);
}

}  // namespace cv
