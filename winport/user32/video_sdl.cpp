// The SDL2 back end of the window model: shown top-level windows become
// SDL windows on the thread that started video, their pixel buffers reach
// the screen through a streaming texture of a vsync'd renderer where the
// renderer draws in hardware, else straight through the window surface,
// paced by the display's refresh; and SDL's events become window messages.
#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "winport/internal/clipboard.h"
#include "winport/internal/cursors.h"
#include "winport/internal/gl_probe.h"
#include "winport/internal/keep_awake.h"
#include "winport/internal/sdl_keys.h"
#include "winport/internal/thread_id.h"
#include "winport/internal/utf.h"
#include "winport/internal/x11_errors.h"
#include "winport/internal/x11_shared_image.h"
#include "winport/internal/video.h"
#include "winport/internal/window_ops.h"
#include "winport/user32/user32_cursors.h"
#include "winport/user32/user32_dialogs.h"
#include "winport/user32/user32_input.h"
#include "winport/user32/user32_messages.h"
#include "winport/user32/user32_paint.h"
#include "winport/user32/user32_testing.h"

namespace {

constexpr int kUnknownRefreshHz = 60;
constexpr int kUnknownDpi = 96;
constexpr int kUnknownBitsPerPixel = 24;
constexpr int kWheelDelta = 120;

// glGetString's name for the renderer's description.
constexpr unsigned kGlRenderer = 0x1F01;
// Millisecond ticks per second, for the refresh period.
constexpr double kMsPerSecond = 1000.0;

struct VideoWindow {
  SDL_Window* window = nullptr;
  // Nil where drawing a texture would be done by the processor: the window
  // surface then takes the pixels with one copy fewer.
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int textureWidth = 0;
  int textureHeight = 0;
  // Whether the renderer now waits for the display's refresh.
  int vsync = -1;
  // The refresh the window surface last waited for, in SDL ticks.
  double lastRefresh = 0;
  // On an X server that reads shared memory: the memory that the window's
  // buffer lives in while it has the size of it, and that buffer. The
  // server then takes the pixels from there, one copy fewer than through
  // SDL's own window surface.
  std::shared_ptr<winport::video::SharedImage> shared;
  std::weak_ptr<winport::WindowSurface> sharedWith;
  // Shared memory failed once for the window: the SDL surface takes over.
  bool noSharedImage = false;
  // What was last given to SDL, so that the window manager's own moves and
  // sizes, reported back, are not given to it again.
  RECT applied{};
  DWORD style = 0;
  DWORD exStyle = 0;
  std::u16string title;
};

struct Video {
  std::atomic<bool> active{false};
  DWORD thread = 0;
  Uint32 wakeEvent = 0;
  std::atomic<bool> wakePending{false};
  std::mutex pendingLock;
  std::set<HWND> pending;
  // Video thread only.
  std::map<HWND, VideoWindow> windows;
  std::map<Uint32, HWND> byId;
  std::string driver;
  // The screen-saver state SDL is to follow changed since it was applied.
  std::atomic<bool> awakeChanged{true};
};

Video& State() {
  static auto* video = new Video;
  return *video;
}

struct Shown {
  bool shown = false;
  RECT rect{};
  DWORD style = 0;
  DWORD exStyle = 0;
  bool owned = false;
  std::u16string title;
  std::shared_ptr<winport::WindowSurface> surface;
};

Shown ReadWindow(HWND handle) {
  Shown s;
  auto& model = winport::Model();
  std::lock_guard<std::mutex> guard(model.lock);
  auto window = winport::FindWindowLocked(handle);
  if (!window || winport::IsChildLocked(*window)) return s;
  s.surface = window->surface;
  s.shown = s.surface != nullptr;
  s.rect = winport::CurrentRectLocked(*window);
  s.style = window->style;
  s.exStyle = window->exStyle;
  s.owned = window->owner != nullptr;
  s.title = window->text;
  return s;
}

Uint32 FlagsOf(const Shown& s) {
  Uint32 flags = SDL_WINDOW_HIDDEN;
  if ((s.style & WS_CAPTION) != WS_CAPTION) flags |= SDL_WINDOW_BORDERLESS;
  if (s.style & WS_THICKFRAME) flags |= SDL_WINDOW_RESIZABLE;
  if (s.exStyle & WS_EX_TOPMOST) flags |= SDL_WINDOW_ALWAYS_ON_TOP;
  // Tool windows and owned windows have no taskbar button, unless asked for one.
  if (((s.exStyle & WS_EX_TOOLWINDOW) || s.owned) && !(s.exStyle & WS_EX_APPWINDOW)) flags |= SDL_WINDOW_SKIP_TASKBAR;
  if ((s.style & WS_POPUP) && s.owned && (flags & SDL_WINDOW_SKIP_TASKBAR)) flags |= SDL_WINDOW_POPUP_MENU;
  return flags;
}

// The buffer moves back into its own memory before the shared memory goes.
void LetGoOfSharedImage(VideoWindow& w) {
  if (!w.shared) return;
  if (auto surface = w.sharedWith.lock()) {
    std::lock_guard<std::mutex> guard(surface->lock);
    surface->UnshareLocked(w.shared->Pixels());
  }
  w.shared.reset();
  w.sharedWith.reset();
}

void DropWindow(HWND handle) {
  auto& video = State();
  auto it = video.windows.find(handle);
  if (it == video.windows.end()) return;
  auto& w = it->second;
  LetGoOfSharedImage(w);
  video.byId.erase(SDL_GetWindowID(w.window));
  if (w.texture) SDL_DestroyTexture(w.texture);
  if (w.renderer) SDL_DestroyRenderer(w.renderer);
  SDL_DestroyWindow(w.window);
  video.windows.erase(it);
}

// A renderer whose OpenGL is a software rasteriser (llvmpipe, softpipe,
// swrast) or SDL's own software renderer spends a full draw of the window
// on the processor for each frame.
bool DrawsOnProcessor(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0) return true;
  if ((info.flags & SDL_RENDERER_SOFTWARE) || !info.name || std::strcmp(info.name, "software") == 0) return true;
  if (std::strncmp(info.name, "opengl", 6) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned);
  auto getString = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = getString ? getString(kGlRenderer) : nullptr;
  if (!name) return false;
  const char* text = reinterpret_cast<const char*>(name);
  for (const char* software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"})
    if (std::strstr(text, software)) return true;
  return false;
}

// Waits for the display's next refresh by its rate, as a vsync'd present
// would: at most one present per refresh period.
void WaitForRefresh(VideoWindow& w) {
  SDL_DisplayMode mode{};
  int rate = SDL_GetWindowDisplayMode(w.window, &mode) == 0 && mode.refresh_rate > 0 ? mode.refresh_rate
                                                                                      : kUnknownRefreshHz;
  double period = kMsPerSecond / rate;
  auto now = double(SDL_GetTicks64());
  double next = w.lastRefresh + period;
  if (now < next) {
    SDL_Delay(Uint32(next - now + 0.5));
    w.lastRefresh = next;
  } else {
    w.lastRefresh = now;
  }
}

void MakeWindow(HWND handle, const Shown& s) {
  auto& video = State();
  int width = std::max<LONG>(s.rect.right - s.rect.left, 1), height = std::max<LONG>(s.rect.bottom - s.rect.top, 1);
  SDL_Window* window = SDL_CreateWindow(winport::ToUtf8(s.title).c_str(), s.rect.left, s.rect.top, width, height,
                                        FlagsOf(s));
  if (!window) return;
  VideoWindow w;
  w.window = window;
  // Without a graphics processor behind OpenGL the window surface is the
  // quicker way to the screen, and no renderer is made to find that out.
  if (winport::video::MayRenderOnGraphicsProcessor(window))
    w.renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
  if (w.renderer && DrawsOnProcessor(w.renderer)) {
    SDL_DestroyRenderer(w.renderer);
    w.renderer = nullptr;
  }
  w.applied = s.rect;
  w.style = s.style;
  w.exStyle = s.exStyle;
  w.title = s.title;
  video.byId[SDL_GetWindowID(window)] = handle;
  video.windows[handle] = w;
  SDL_ShowWindow(window);
  if (!(s.exStyle & WS_EX_NOACTIVATE) && GetActiveWindow() == handle) {
    SDL_RaiseWindow(window);
    SDL_SetWindowInputFocus(window);
  }
}

void Sync(HWND handle) {
  auto& video = State();
  Shown s = ReadWindow(handle);
  auto it = video.windows.find(handle);
  if (!s.shown) {
    DropWindow(handle);
    return;
  }
  // Borders, taskbar buttons and popup kinds are fixed when SDL makes a window.
  if (it != video.windows.end() && (FlagsOf(s) != FlagsOf({true, {}, it->second.style, it->second.exStyle, s.owned}))) {
    DropWindow(handle);
    it = video.windows.end();
  }
  if (it == video.windows.end()) {
    MakeWindow(handle, s);
    if (s.surface) {
      std::lock_guard<std::mutex> guard(s.surface->lock);
      s.surface->MarkChangedLocked({0, 0, s.surface->width, s.surface->height});
    }
    return;
  }
  auto& w = it->second;
  if (s.rect.left != w.applied.left || s.rect.top != w.applied.top) SDL_SetWindowPosition(w.window, s.rect.left, s.rect.top);
  if (s.rect.right - s.rect.left != w.applied.right - w.applied.left ||
      s.rect.bottom - s.rect.top != w.applied.bottom - w.applied.top)
    SDL_SetWindowSize(w.window, std::max<LONG>(s.rect.right - s.rect.left, 1), std::max<LONG>(s.rect.bottom - s.rect.top, 1));
  if (s.title != w.title) SDL_SetWindowTitle(w.window, winport::ToUtf8(s.title).c_str());
  w.applied = s.rect;
  w.title = s.title;
}

void SyncPending() {
  auto& video = State();
  std::set<HWND> pending;
  {
    std::lock_guard<std::mutex> guard(video.pendingLock);
    pending.swap(video.pending);
  }
  for (HWND handle : pending) Sync(handle);
}

// Shows what changed through the shared memory that the buffer lives in,
// making it first when the buffer is not (yet, or no longer after a
// resize) in it. The pixels reach the screen at once, and with wait the
// present returns at the display's refresh, as a vsync'd flip: a frame
// then starts when the one before is on the screen. False where shared
// memory cannot be had; the SDL surface then shows the buffer.
bool PresentShared(VideoWindow& w, winport::WindowSurface& surface, bool wait) {
  if (w.noSharedImage) return false;
  std::unique_lock<std::mutex> held(surface.lock);
  if (!w.shared || !surface.SharesLocked(w.shared->Pixels())) {
    const int width = surface.width, height = surface.height;
    held.unlock();
    LetGoOfSharedImage(w);
    if (width <= 0 || height <= 0) return true;
    std::shared_ptr<winport::WindowSurface> owner = ReadWindow(surface.Window()).surface;
    if (owner.get() != &surface) return false;
    std::shared_ptr<winport::video::SharedImage> image = winport::video::SharedImage::Make(w.window, width, height);
    if (!image) {
      w.noSharedImage = true;
      return false;
    }
    held.lock();
    // A buffer resized meanwhile takes memory of its new size next time.
    if (surface.width != image->Width() || surface.height != image->Height()) return false;
    surface.ShareLocked(image->Pixels(), &winport::video::SharedImage::SettleImage, image.get());
    w.shared = std::move(image);
    w.sharedWith = owner;
    surface.changed = {0, 0, surface.width, surface.height};
  }
  RECT c = surface.changed;
  if (c.left >= c.right || c.top >= c.bottom) return true;
  surface.changed = {};
  // The server reads the pixels while the next frame is made; whoever
  // writes them next waits for that first.
  w.shared->Put(c);
  held.unlock();
  if (wait) WaitForRefresh(w);
  return true;
}

void PresentWindow(VideoWindow& w, winport::WindowSurface& surface, bool wait) {
  if (!w.renderer && PresentShared(w, surface, wait)) return;
  std::unique_lock<std::mutex> held(surface.lock);
  RECT c = surface.changed;
  if (c.left >= c.right || c.top >= c.bottom || surface.width <= 0 || surface.height <= 0) return;
  surface.changed = {};
  int pitch = surface.width * 4;
  if (w.renderer) {
    if (!w.texture || w.textureWidth != surface.width || w.textureHeight != surface.height) {
      if (w.texture) SDL_DestroyTexture(w.texture);
      w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, surface.width,
                                    surface.height);
      w.textureWidth = surface.width;
      w.textureHeight = surface.height;
      c = {0, 0, surface.width, surface.height};
    }
    if (w.texture) {
      SDL_Rect r{c.left, c.top, c.right - c.left, c.bottom - c.top};
      SDL_UpdateTexture(w.texture, &r, surface.Row(c.top) + c.left, pitch);
      held.unlock();
      SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
      int vsync = wait ? 1 : 0;
      if (vsync != w.vsync && SDL_RenderSetVSync(w.renderer, vsync) == 0) w.vsync = vsync;
      // A vsync'd renderer waits here for the display's next refresh.
      SDL_RenderPresent(w.renderer);
      return;
    }
  }
  SDL_Surface* screen = SDL_GetWindowSurface(w.window);
  if (!screen) return;
  int width = std::min(screen->w, static_cast<int>(c.right)) - c.left;
  int height = std::min(screen->h, static_cast<int>(c.bottom)) - c.top;
  if (width <= 0 || height <= 0) return;
  SDL_LockSurface(screen);
  auto* target = static_cast<uint8_t*>(screen->pixels) + static_cast<ptrdiff_t>(c.top) * screen->pitch +
                 static_cast<ptrdiff_t>(c.left) * screen->format->BytesPerPixel;
  const uint8_t* source = reinterpret_cast<const uint8_t*>(surface.Row(c.top) + c.left);
  // The buffer's X8R8G8B8 is the 32-bit surface of a 24-bit display as it is.
  if (screen->format->format == SDL_PIXELFORMAT_RGB888 || screen->format->format == SDL_PIXELFORMAT_ARGB8888) {
    winport::CopyPixelRows(target, screen->pitch, source, pitch, static_cast<size_t>(width) * 4, height);
  } else {
    SDL_ConvertPixels(width, height, SDL_PIXELFORMAT_ARGB8888, source, pitch, screen->format->format, target,
                      screen->pitch);
  }
  SDL_UnlockSurface(screen);
  held.unlock();
  if (wait) WaitForRefresh(w);
  SDL_Rect r{c.left, c.top, width, height};
  SDL_UpdateWindowSurfaceRects(w.window, &r, 1);
}

// Holds the desktop's screen saver and display sleep off while the screen
// is kept awake, and allows them again after (video thread).
void ApplyScreenAwake() {
  if (!State().awakeChanged.exchange(false)) return;
  if (winport::ScreenKeptAwake()) {
    if (SDL_IsScreenSaverEnabled()) SDL_DisableScreenSaver();
  } else if (!SDL_IsScreenSaverEnabled()) {
    SDL_EnableScreenSaver();
  }
}

void PresentChanged() {
  auto& video = State();
  for (auto& [handle, w] : video.windows) {
    Shown s = ReadWindow(handle);
    if (s.surface) PresentWindow(w, *s.surface, false);
  }
}

std::vector<winport::MonitorModel> ReadDisplays() {
  std::vector<winport::MonitorModel> list;
  int count = SDL_GetNumVideoDisplays();
  for (int i = 0; i < count; ++i) {
    SDL_Rect bounds, usable;
    if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
    if (SDL_GetDisplayUsableBounds(i, &usable) != 0) usable = bounds;
    SDL_DisplayMode mode{};
    int refresh = kUnknownRefreshHz, bits = kUnknownBitsPerPixel;
    if (SDL_GetCurrentDisplayMode(i, &mode) == 0) {
      if (mode.refresh_rate > 0) refresh = mode.refresh_rate;
      if (SDL_BITSPERPIXEL(mode.format) > 0) bits = static_cast<int>(SDL_BITSPERPIXEL(mode.format));
    }
    float h = 0, v = 0;
    int dpiX = kUnknownDpi, dpiY = kUnknownDpi;
    if (SDL_GetDisplayDPI(i, nullptr, &h, &v) == 0 && h > 0 && v > 0) {
      dpiX = static_cast<int>(h + 0.5f);
      dpiY = static_cast<int>(v + 0.5f);
    }
    list.push_back({{bounds.x, bounds.y, bounds.x + bounds.w, bounds.y + bounds.h},
                    {usable.x, usable.y, usable.x + usable.w, usable.y + usable.h},
                    refresh,
                    bits,
                    dpiX,
                    dpiY});
  }
  return list;
}

HWND WindowOfEvent(Uint32 id) {
  auto& video = State();
  auto it = video.byId.find(id);
  return it == video.byId.end() ? nullptr : it->second;
}

POINT ScreenPoint(Uint32 id, int x, int y) {
  HWND handle = WindowOfEvent(id);
  POINT p{x, y};
  if (handle) ClientToScreen(handle, &p);
  return p;
}

int ButtonOf(Uint8 button) {
  if (button == SDL_BUTTON_RIGHT) return VK_RBUTTON;
  if (button == SDL_BUTTON_MIDDLE) return VK_MBUTTON;
  return VK_LBUTTON;
}

void HandleWindowEvent(const SDL_WindowEvent& e) {
  HWND handle = WindowOfEvent(e.windowID);
  if (!handle) return;
  auto& video = State();
  auto it = video.windows.find(handle);
  switch (e.event) {
    case SDL_WINDOWEVENT_CLOSE:
      PostMessageW(handle, WM_CLOSE, 0, 0);
      break;
    case SDL_WINDOWEVENT_EXPOSED:
      // The buffer keeps the pixels, so an exposed window is shown again
      // without a repaint.
      if (auto surface = ReadWindow(handle).surface) {
        std::lock_guard<std::mutex> guard(surface->lock);
        surface->MarkChangedLocked({0, 0, surface->width, surface->height});
      }
      if (it != video.windows.end() && it->second.texture) {
        SDL_DestroyTexture(it->second.texture);
        it->second.texture = nullptr;
      }
      break;
    case SDL_WINDOWEVENT_FOCUS_GAINED:
      winport::Activate(handle, WA_ACTIVE);
      break;
    case SDL_WINDOWEVENT_FOCUS_LOST:
      if (GetActiveWindow() == handle) winport::Activate(nullptr, WA_INACTIVE);
      break;
    case SDL_WINDOWEVENT_MOVED:
      if (it != video.windows.end()) {
        auto& applied = it->second.applied;
        if (e.data1 != applied.left || e.data2 != applied.top) {
          applied = {e.data1, e.data2, e.data1 + applied.right - applied.left, e.data2 + applied.bottom - applied.top};
          SetWindowPos(handle, nullptr, e.data1, e.data2, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
      }
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      if (it != video.windows.end()) {
        auto& applied = it->second.applied;
        if (e.data1 != applied.right - applied.left || e.data2 != applied.bottom - applied.top) {
          applied.right = applied.left + e.data1;
          applied.bottom = applied.top + e.data2;
          SetWindowPos(handle, nullptr, 0, 0, e.data1, e.data2, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        }
      }
      break;
    default:
      break;
  }
}

void HandleEvent(const SDL_Event& e) {
  auto& video = State();
  if (e.type == video.wakeEvent) {
    video.wakePending.store(false);
    return;
  }
  switch (e.type) {
    case SDL_MOUSEMOTION:
      winport::InjectMouseMove(ScreenPoint(e.motion.windowID, e.motion.x, e.motion.y));
      break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
      if (e.button.button == SDL_BUTTON_LEFT || e.button.button == SDL_BUTTON_RIGHT ||
          e.button.button == SDL_BUTTON_MIDDLE)
        winport::InjectMouseButton(ButtonOf(e.button.button), e.type == SDL_MOUSEBUTTONDOWN,
                                   ScreenPoint(e.button.windowID, e.button.x, e.button.y),
                                   e.type == SDL_MOUSEBUTTONDOWN && e.button.clicks == 2);
      break;
    case SDL_MOUSEWHEEL: {
      int steps = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      POINT p;
      GetCursorPos(&p);
      if (steps) winport::InjectWheel(steps * kWheelDelta, p);
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (int key = winport::VirtualKeyOf(e.key.keysym))
        winport::InjectKey(key, e.type == SDL_KEYDOWN, e.key.repeat != 0, winport::HeldModifiersOf(e.key.keysym.mod));
      break;
    case SDL_TEXTINPUT:
      winport::InjectText(winport::ToUtf16(e.text.text));
      break;
    case SDL_WINDOWEVENT:
      HandleWindowEvent(e.window);
      break;
    case SDL_DISPLAYEVENT:
      winport::PublishDisplayMonitors(ReadDisplays());
      break;
    case SDL_CLIPBOARDUPDATE:
      winport::DesktopClipboardChanged();
      break;
    case SDL_QUIT:
      // A termination signal asks every shown window to close, as the
      // user's close button would, so the program ends by its own path.
      for (const auto& [handle, window] : video.windows) PostMessageW(handle, WM_CLOSE, 0, 0);
      break;
    default:
      break;
  }
}

SDL_SystemCursor SystemCursorOf(WORD id) {
  switch (id) {
    case 32513: return SDL_SYSTEM_CURSOR_IBEAM;
    case 32514: return SDL_SYSTEM_CURSOR_WAIT;
    case 32515: return SDL_SYSTEM_CURSOR_CROSSHAIR;
    case 32642: return SDL_SYSTEM_CURSOR_SIZENWSE;
    case 32643: return SDL_SYSTEM_CURSOR_SIZENESW;
    case 32644: return SDL_SYSTEM_CURSOR_SIZEWE;
    case 32645: return SDL_SYSTEM_CURSOR_SIZENS;
    case 32646: return SDL_SYSTEM_CURSOR_SIZEALL;
    case 32649: return SDL_SYSTEM_CURSOR_HAND;
    default: return SDL_SYSTEM_CURSOR_ARROW;
  }
}

void FreeSdlCursor(void* cursor) { SDL_FreeCursor(static_cast<SDL_Cursor*>(cursor)); }

}  // namespace

namespace winport {

bool StartVideo() {
  auto& video = State();
  if (video.active.load()) return true;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if ((!x11 || !*x11) && (!wayland || !*wayland)) SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  // The click that activates a window is also the window's first click.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  // SDL leaves the screen saver alone when it starts; the session's
  // settings then decide (ApplyScreenAwake).
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  // The window surface is the display server's own memory (shared memory
  // on X11), not a texture of an OpenGL that may itself be drawn in software.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Closing the last window is the window's own WM_CLOSE; a quit request
  // then comes only from outside (SIGTERM, SIGINT).
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  video.wakeEvent = SDL_RegisterEvents(1);
  video.thread = CurrentThreadId();
  const char* driver = SDL_GetCurrentVideoDriver();
  video.driver = driver ? driver : "";
  // An error about one request (a clipboard requestor that closed before
  // its answer) must not end the program, as Xlib's own handler does.
  if (video.driver == "x11") winport::video::PassOverXRequestErrors();
  PublishDisplayMonitors(ReadDisplays());
  video.awakeChanged.store(true);
  ApplyScreenAwake();
  SDL_StartTextInput();
  auto queue = CurrentQueue();
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    queue->video = true;
  }
  video.active.store(true);
  return true;
}

void StopVideo() {
  auto& video = State();
  if (!video::OnVideoThread()) return;
  while (!video.windows.empty()) DropWindow(video.windows.begin()->first);
  {
    auto& model = Model();
    std::lock_guard<std::mutex> guard(model.lock);
    if (auto queue = FindQueueLocked(video.thread)) queue->video = false;
  }
  video.active.store(false);
  PublishDisplayMonitors({});
  SDL_StopTextInput();
  SDL_Quit();
}

namespace video {

bool Active() { return State().active.load(); }

bool OnVideoThread() { return Active() && CurrentThreadId() == State().thread; }

void SyncWindow(HWND window) {
  if (!Active()) return;
  auto& video = State();
  {
    std::lock_guard<std::mutex> guard(video.pendingLock);
    video.pending.insert(window);
  }
  if (OnVideoThread())
    SyncPending();
  else
    Wake();
}

void ForgetWindow(HWND window) { SyncWindow(window); }

void ActivateWindow(HWND window) {
  if (!OnVideoThread()) return;
  SyncPending();
  auto it = State().windows.find(window);
  if (it == State().windows.end()) return;
  SDL_RaiseWindow(it->second.window);
  SDL_SetWindowInputFocus(it->second.window);
}

void SetTextInputRect(HWND window, int x, int y, int height) {
  if (!OnVideoThread()) return;
  SyncPending();
  if (State().windows.find(window) == State().windows.end()) return;
  SDL_Rect rect{x, y, 1, height > 0 ? height : 1};
  SDL_SetTextInputRect(&rect);
}

void Present(WindowSurface& surface, bool waitForRefresh) {
  SyncPending();
  auto& video = State();
  auto it = video.windows.find(surface.Window());
  if (it != video.windows.end()) PresentWindow(it->second, surface, waitForRefresh);
}

void Wake() {
  auto& video = State();
  if (!Active() || video.wakePending.exchange(true)) return;
  SDL_Event e{};
  e.type = video.wakeEvent;
  if (SDL_PushEvent(&e) != 1) video.wakePending.store(false);
}

void Pump(int waitMs) {
  if (!OnVideoThread()) return;
  ApplyScreenAwake();
  SyncPending();
  PresentChanged();
  SDL_Event e;
  bool got = waitMs != 0 ? SDL_WaitEventTimeout(&e, waitMs) != 0 : SDL_PollEvent(&e) != 0;
  while (got) {
    HandleEvent(e);
    got = SDL_PollEvent(&e) != 0;
  }
  SyncPending();
  PresentChanged();
}

void ApplyCursor(HCURSOR handle) {
  if (!OnVideoThread()) return;
  auto cursor = LookupCursor(handle);
  if (!cursor) {
    SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  std::lock_guard<std::mutex> guard(cursor->lock);
  if (!cursor->video) {
    SDL_Cursor* made = nullptr;
    if (cursor->systemId) {
      made = SDL_CreateSystemCursor(SystemCursorOf(cursor->systemId));
    } else if (cursor->width > 0 && cursor->height > 0) {
      SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(cursor->pixels.data(), cursor->width, cursor->height,
                                                                32, cursor->width * 4, SDL_PIXELFORMAT_ARGB8888);
      if (picture) {
        made = SDL_CreateColorCursor(picture, cursor->hotX, cursor->hotY);
        SDL_FreeSurface(picture);
      }
    }
    cursor->video = made;
    cursor->freeVideo = &FreeSdlCursor;
  }
  if (cursor->video) SDL_SetCursor(static_cast<SDL_Cursor*>(cursor->video));
  SDL_ShowCursor(SDL_ENABLE);
}

bool MessageBox(HWND owner, const std::u16string& text, const std::u16string& caption, UINT flags, int* answer) {
  if (!OnVideoThread()) return false;
  std::vector<std::pair<int, const char*>> buttons;
  switch (flags & MB_TYPEMASK) {
    case MB_OK: buttons = {{IDOK, "OK"}}; break;
    case MB_OKCANCEL: buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}}; break;
    case MB_ABORTRETRYIGNORE: buttons = {{IDABORT, "Abort"}, {IDRETRY, "Retry"}, {IDIGNORE, "Ignore"}}; break;
    case MB_YESNOCANCEL: buttons = {{IDYES, "Yes"}, {IDNO, "No"}, {IDCANCEL, "Cancel"}}; break;
    case MB_YESNO: buttons = {{IDYES, "Yes"}, {IDNO, "No"}}; break;
    case MB_RETRYCANCEL: buttons = {{IDRETRY, "Retry"}, {IDCANCEL, "Cancel"}}; break;
    default: return false;
  }
  size_t defaultIndex = (flags & MB_DEFMASK) >> 8;
  if (defaultIndex >= buttons.size()) defaultIndex = 0;
  std::vector<SDL_MessageBoxButtonData> data;
  int escape = -1;
  for (size_t i = 0; i < buttons.size(); ++i) {
    Uint32 buttonFlags = i == defaultIndex ? SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT : 0;
    if (buttons[i].first == IDCANCEL || (buttons.size() == 1)) {
      buttonFlags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
      escape = buttons[i].first;
    }
    data.push_back({buttonFlags, buttons[i].first, buttons[i].second});
  }
  Uint32 kind = SDL_MESSAGEBOX_INFORMATION;
  UINT icon = flags & 0xF0;
  if (icon == MB_ICONERROR) kind = SDL_MESSAGEBOX_ERROR;
  if (icon == MB_ICONWARNING) kind = SDL_MESSAGEBOX_WARNING;
  std::string title = ToUtf8(caption), body = ToUtf8(text);
  SDL_Window* parent = nullptr;
  if (owner) {
    auto it = State().windows.find(GetAncestor(owner, GA_ROOT));
    if (it != State().windows.end()) parent = it->second.window;
  }
  SDL_MessageBoxData box{kind, parent, title.c_str(), body.c_str(), static_cast<int>(data.size()), data.data(), nullptr};
  int pressed = -1;
  if (SDL_ShowMessageBox(&box, &pressed) != 0) return false;
  // Closing the box answers as Escape does.
  *answer = pressed >= 0 ? pressed : (escape >= 0 ? escape : buttons[defaultIndex].first);
  return true;
}

std::string DisplayProfile(HWND window) {
  if (!OnVideoThread()) return {};
  auto it = State().windows.find(GetAncestor(window, GA_ROOT));
  if (it == State().windows.end()) return {};
  size_t size = 0;
  void* data = SDL_GetWindowICCProfile(it->second.window, &size);
  if (!data) return {};
  std::string profile(static_cast<const char*>(data), size);
  SDL_free(data);
  return profile;
}

std::string DriverName() { return Active() ? State().driver : std::string(); }

void ScreenAwakeChanged() {
  State().awakeChanged.store(true);
  if (OnVideoThread())
    ApplyScreenAwake();
  else
    Wake();
}

bool SetClipboardText(const std::u16string& text) {
  if (!OnVideoThread()) return false;
  return SDL_SetClipboardText(ToUtf8(text).c_str()) == 0;
}

bool GetClipboardText(std::u16string& text) {
  if (!OnVideoThread()) return false;
  char* utf8 = SDL_GetClipboardText();
  if (!utf8) return false;
  text = ToUtf16(utf8);
  SDL_free(utf8);
  return true;
}

}  // namespace video
}  // namespace winport
