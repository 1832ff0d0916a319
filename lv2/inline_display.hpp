#pragma once

// The inline-display extension that Ardour and other hosts of its family offer, which no LV2
// package ships a header for: a small picture of the plugin in the host's mixer strip. The
// host asks for it on its GUI thread with render(); run() may ask for a new one through the
// host's queue_draw feature. The structs are laid out as the extension defines them, as hosts
// compile them.

#include <lv2/core/lv2.h>

namespace halvory::lv2
{

// The extension data a plugin hands out: an InlineDisplayInterface.
inline constexpr const char* kInlineDisplayInterfaceUri =
    "http://harrisonconsoles.com/lv2/inlinedisplay#interface";
// The host's optional feature: an InlineDisplayFeature.
inline constexpr const char* kInlineDisplayQueueDrawUri =
    "http://harrisonconsoles.com/lv2/inlinedisplay#queue_draw";

// A picture in premultiplied ARGB32, each pixel a native-endian 32-bit word 0xAARRGGBB, rows
// `stride` bytes apart. The plugin owns the pixels; they stay valid until the next render()
// or cleanup().
struct InlineDisplaySurface
{
    unsigned char* data;
    int            width;
    int            height;
    int            stride;
};

struct InlineDisplayFeature
{
    void* handle;
    void (*queueDraw)(void* handle); // from run(): render() again when the GUI has time
};

struct InlineDisplayInterface
{
    // A picture at most `maxWidth` by `maxHeight` pixels, or null.
    InlineDisplaySurface* (*render)(LV2_Handle instance, uint32_t maxWidth, uint32_t maxHeight);
};

} // namespace halvory::lv2
