/*
 * Posts numbered events with int32 payloads to an engine and checks which of them reach its method
 * pointers. PostEvent leaves each event with a queued listener, and the handlers are checked only
 * after Pump has run. Wired ties listener, engine and recorder together for that path, while a
 * separate test settles who frees the object an event carries.
 */
#include "engine/cvOrvEngineTypes.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/cxExceptions.h"
#include "tests/core/PostTestUtils.h"

namespace {

class TEngine : public cv::TCustomOrvEngine {
 public:
  using TCustomOrvEngine::TCustomOrvEngine;

 protected:
  void Step() override {}
};

struct Calls {
  int firstFrames = 0;
  std::vector<std::vector<int32_t>> positions;
  std::vector<int32_t> events;
  void FirstFrame(cv::TCustomOrvEngine*) { ++firstFrames; }
  void Position(cv::TCustomOrvEngine*, int32_t pos, int32_t length, bool ended) {
    positions.push_back({pos, length, ended ? 1 : 0});
  }
  void Event(cv::TCustomOrvEngine*, cv::TOrvEventData* e) { events.push_back(e->Kind); }
};

// Calls is no TRefObject: method pointers only need an object address.
struct Wired {
  posttest::TQueuedPostList* listener = cv::New<posttest::TQueuedPostList>();
  TEngine* engine = cv::New<TEngine>(listener);
  Calls calls;
  // The engine keeps the address of calls, so a Wired must stay where it was built and not be
  // copied or moved.
  Wired() {
    engine->OnFirstFrame = cv::TOrvFirstFrameMethod::Of<&Calls::FirstFrame>(&calls);
    engine->OnPosition = cv::TOrvPositionMethod::Of<&Calls::Position>(&calls);
    engine->OnEvent = cv::TOrvEngineEventMethod::Of<&Calls::Event>(&calls);
  }
  // The engine was built on the listener, so it is freed first.
  ~Wired() {
    engine->Free();
    listener->Free();
  }
};

TEST(OrvEngineTypes, EventsReachTheirMethodsAndStalePositionsAreDropped) {
  Wired w;
  EXPECT_EQ(w.engine->NextRequestNumber(), 1u);
  // The first value is the request number, then position, length and an ended flag.
  // NextRequestNumber gave 1, so the array starting with 0 counts as stale and its position 100 is
  // never recorded.
  const int32_t current[] = {1, 5000, 9000, 0};
  const int32_t stale[] = {0, 100, 9000, 0};
  const int32_t ended[] = {1, 9000, 9000, 1};
  w.engine->PostEvent(1, nullptr, -1, nullptr, false);
  w.engine->PostEvent(2, stale, 3, nullptr, false);
  w.engine->PostEvent(2, current, 3, nullptr, false);
  w.engine->PostEvent(2, ended, 3, nullptr, false);
  w.engine->PostEvent(12, current, 0, nullptr, false);
  w.listener->Pump();
  EXPECT_EQ(w.calls.firstFrames, 1);
  EXPECT_EQ(w.calls.positions, (std::vector<std::vector<int32_t>>{{5000, 9000, 0}, {9000, 9000, 1}}));
  EXPECT_EQ(w.calls.events, (std::vector<int32_t>{1, 12})) << "event 1 reaches OnEvent too, event 2 never";
}

TEST(OrvEventData, CopiesValuesAndReleasesOwnedData) {
  int disposed = 0;
  const int32_t values[] = {4, 5, 6};
  auto* kept = cv::New<posttest::TCounted>(&disposed);
  // The count argument is the highest index, not the number of values: 1 copies 4 and 5 and leaves
  // out 6, and -1 below stands for no values.
  auto* e = cv::New<cv::TOrvEventData>(14, values, 1, kept, false);
  EXPECT_EQ(e->Values, (std::vector<int32_t>{4, 5}));
  e->Free();
  EXPECT_EQ(disposed, 0);
  kept->Free();
  auto* owning = cv::New<cv::TOrvEventData>(14, nullptr, -1, cv::New<posttest::TCounted>(&disposed), true);
  EXPECT_TRUE(owning->Values.empty());
  owning->Free();
  // The first disposal came from the explicit kept->Free(), the second from the owning event,
  // whose last argument is true.
  EXPECT_EQ(disposed, 2);
}

TEST(OrvEngineTypes, ANilListenerIsAnAssertion) {
  EXPECT_THROW(cv::New<TEngine>(nullptr), cv::EAssertionFailed);
}

}  // namespace
