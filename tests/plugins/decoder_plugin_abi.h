// The calling interface between the player and a decoder plug-in, as the
// test plug-in and the tests that load it see it: the stream callbacks the
// player hands over, the write function for decoded PCM and the five exports.
#pragma once

#include <cstdint>

// Every callback takes the player's stream object first; the plug-in only
// passes it back. Origins are 0 from the start, 1 from the position, 2 from
// the end (size plus offset). A failing call answers -1.
struct DecoderCallbacks {
  int64_t (*Read32)(void* handle, void* buffer, uint32_t count);
  int32_t (*Tell32)(void* handle);
  int32_t (*Seek32)(void* handle, int32_t offset, uint32_t origin);
  int32_t (*Size32)(void* handle);
  int64_t (*Read64)(void* handle, void* buffer, int64_t count);
  int64_t (*Tell64)(void* handle);
  int64_t (*Seek64)(void* handle, int64_t offset, uint32_t origin);
  int64_t (*Size64)(void* handle);
};

// Appends count bytes of 16-bit PCM to the player's buffer; returns the
// buffer's new byte count.
using DecoderWriteFunction = uint32_t (*)(void* userData, const void* pcm, uint32_t count);

// The format area receives a WAVEFORMATEX followed by room for extra bytes.
constexpr uint32_t kDecoderFormatAreaBytes = 56;

using GetMediaInfoFunction = uint8_t (*)(void* handle, const DecoderCallbacks* callbacks, uint32_t* lengthMs,
                                         uint32_t* dataOffset, void* format);
using CreateDecoderFunction = void* (*)(void* handle, const DecoderCallbacks* callbacks, uint32_t parameter,
                                        void* userData, DecoderWriteFunction write);
using DestroyDecoderFunction = void (*)(void* decoder);
using DecodeFunction = void (*)(void* decoder);
// In: the wanted position in ms; out: the position reached.
using SetPositionFunction = void (*)(void* decoder, uint32_t* positionMs);
