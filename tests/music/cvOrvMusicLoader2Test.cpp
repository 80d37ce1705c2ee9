#include "music/cvOrvMusicLoader2.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "core/cvIni.h"
#include "tests/core/IniTestUtils.h"
#include "tests/music/MusicTestSupport.h"
#include "tests/slides/SourceTestUtils.h"

namespace cv {
namespace {

using testing::Path16;

class LoaderTest : public testing::TestFolder {
 protected:
  void Put(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  // What the stream holds, or "nil".
  std::string Content(TStream* stream) {
    if (!stream) return "nil";
    std::string text(static_cast<size_t>(stream->GetSize()), '\0');
    stream->Read(std::span<uint8_t>(reinterpret_cast<uint8_t*>(text.data()), text.size()), 0,
                 static_cast<int32_t>(text.size()));
    stream->Free();
    return text;
  }
};

TEST_F(LoaderTest, DiskNamesResolveInsideTheShowFolderOnly) {
  const auto show = dir_ / "show";
  const auto outside = dir_ / "outside";
  Put(show / "clip.wav", "in show");
  Put(show / "sub" / "deep.wav", "in sub");
  Put(outside / "secret.wav", "outside");
  TRef<TFileAccessor> accessor = DiskAccessor();
  accessor->Folder = Path16(show) + u"/";
  struct Case {
    std::u16string name;
    std::string content;
  } cases[] = {
      {u"LoadFromDisk:clip.wav", "in show"},
      {u"LoadFromDisk:sub\\deep.wav", "in sub"},
      {u"LoadFromDisk:./sub/deep.wav", "in sub"},
      {u"LoadFromDisk:C:\\Videos\\clip.wav", "in show"},
      {u"LoadFromDisk:" + Path16(outside / "secret.wav"), "nil"},
      {u"LoadFromDisk:../outside/secret.wav", "nil"},
      {u"LoadFromDisk:sub/../../outside/secret.wav", "nil"},
      {u"LoadFromDisk:", "nil"},
      {Path16(outside / "secret.wav"), "outside"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Content(OpenShowSoundStream(accessor.Get(), c.name)), c.content);
  accessor->Folder.clear();
  EXPECT_EQ(Content(OpenShowSoundStream(accessor.Get(), u"LoadFromDisk:clip.wav")), "nil");
}

TEST_F(LoaderTest, ShowPluginsAreNeitherExtractedNorLoaded) {
  Put(dir_ / "orvwma.dll", "MZ");
  Put(dir_ / "orvogg.dll", "MZ");
  testing::LogCapture log;
  TRef<TFileAccessor> accessor = DiskAccessor();
  TRef<TIniFile> tree = LoadIni("[Main]\nopt_wmapath=" + (dir_ / "orvwma.dll").string() + "\nopt_oggpath=" +
                                (dir_ / "orvogg.dll").string() + "\n");
  LoadShowPlugins(accessor.Get(), tree.Get());
  EXPECT_TRUE(log.Has(u"WMA INITIALIZE FAILED"));
  EXPECT_TRUE(log.Has(u"OGG INITIALIZE FAILED"));
  TRef<TIniFile> none = LoadIni("[Main]\nopt_wmapath=" + (dir_ / "absent.dll").string() + "\n");
  testing::LogCapture quiet;
  LoadShowPlugins(accessor.Get(), none.Get());
  EXPECT_FALSE(quiet.Has(u"INITIALIZE FAILED"));
}

// Voluntary context switches of each of the process's threads, by id:
// each is a wake-up that ended in a wait again.
std::map<std::string, uint64_t> ThreadWakeUps() {
  std::map<std::string, uint64_t> wakeUps;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        wakeUps[task.path().filename().string()] = std::stoull(line.substr(24));
  }
  return wakeUps;
}

// The wake-ups of the threads in `now` that were not yet running in
// `earlier`, counted from `from` (threads that have ended count nothing).
uint64_t NewThreadsWakeUps(const std::map<std::string, uint64_t>& earlier,
                           const std::map<std::string, uint64_t>& from, const std::map<std::string, uint64_t>& now) {
  uint64_t total = 0;
  for (const auto& [id, count] : now) {
    if (earlier.count(id)) continue;
    const auto start = from.find(id);
    total += count - (start == from.end() ? 0 : std::min(count, start->second));
  }
  return total;
}

// With nothing asked and nothing fading out, the loader's thread sleeps
// until a request comes, and a request still reaches it and is answered.
TEST_F(LoaderTest, IdleLoaderWaitsForRequests) {
  TRef<TFileAccessor> accessor = DiskAccessor();
  auto playerEvents = TRef<TThreadEventList>::Adopt(New<TThreadEventList>());
  struct TCounter {
    int32_t answered = 0;
    void Handle(TRefObject*, uint32_t id, TRefObject*, bool& handled) {
      if (id == kPlayerChannelReadyEvent) ++answered;
      handled = true;
    }
  } counter;
  playerEvents->SetOnEvent(TThreadEventMethod::Of<&TCounter::Handle>(&counter));
  int32_t& answered = counter.answered;
  auto loader = TRef<TMusicLoader>::Adopt(New<TMusicLoader>(accessor.Get(), nullptr, playerEvents.Get()));
  // Only the loader's own threads count: others of the process (a font
  // chain still being built, say) may start, wake or end meanwhile.
  const std::map<std::string, uint64_t> earlier = ThreadWakeUps();
  ASSERT_TRUE(loader->Start());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // Rounds of 10 ms would wake it about 30 times over this stretch.
  const std::map<std::string, uint64_t> before = ThreadWakeUps();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(NewThreadsWakeUps(earlier, before, ThreadWakeUps()), 5u);
  auto* channel = New<TOrvChannel>();
  channel->Name = u"tone.wav";
  loader->RequestChannel(channel);
  channel->Free();
  for (int i = 0; i < 500 && answered == 0; ++i) {
    playerEvents->DispatchMessages();
    if (answered == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(answered, 1);
  loader->Stop();
  EXPECT_FALSE(loader->Running());
}

TEST_F(LoaderTest, LoaderNeedsAnAccessor) { EXPECT_THROW(New<TMusicLoader>(nullptr, nullptr, nullptr), Exception); }

}  // namespace
}  // namespace cv
