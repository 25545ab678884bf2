// The headless recorder's cameras against stand-in cameras on their own loopback addresses.

#include "service/recorder_service.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "tests/kit/avi_probe.h"
#include "tests/kit/temp_dir.h"
#include "notify/camera_notifier.h"
#include "notify/notifications.h"
#include "service/camera_recorder.h"
#include "tests/kit/mqtt_broker.h"
#include "tests/kit/wait_until.h"
#include "sim/camsim_process.h"
#include "sim/rtsp_server_process.h"

namespace zent::testing {
namespace {

using namespace std::chrono_literals;
using camsim::CamSimProcess;

class RecorderServiceTest : public ::testing::Test {
 protected:
  CameraSetup Camera(const std::string& address, const CamSimProcess& sim) {
    std::filesystem::create_directory(dir.file(address));
    CameraSetup setup;
    setup.profile.cameraAddress = address;
    setup.profile.privatePort = sim.EventPort();
    setup.profile.videoPort = sim.VideoPort();
    setup.profile.savePath = dir.file(address) + "/cam.avi";
    setup.profile.insertTime = 1;
    setup.profile.fileMinutes = 1;
    setup.credentials = {"cam", "pw"};
    setup.preEventSeconds = 1;
    return setup;
  }
  static std::unique_ptr<CamSimProcess> Sim(const std::string& address) {
    return std::make_unique<CamSimProcess>(
        std::vector<std::string>{"--address", address, "--user", "cam", "--password", "pw", "--size", "160x120"});
  }
  // Waits until the output holds `count` lines with both texts.
  bool WaitForLines(const std::string& a, const std::string& b, int count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Count(a, b) >= count) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  int Count(const std::string& a, const std::string& b) {
    const std::string text = ReadFile(outputPath);
    int count = 0;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string line = text.substr(start, end - start);
      count += line.find(a) != std::string::npos && line.find(b) != std::string::npos;
    }
    return count;
  }
  std::vector<std::string> Recordings(const std::string& address) {
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file(address))) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
  }

  TempDir dir;
  const std::string outputPath = dir.file("output.txt");
  std::FILE* out = std::fopen(outputPath.c_str(), "w");
  StatusOutput output{out, dir.path()};
  ~RecorderServiceTest() override { std::fclose(out); }
};

TEST_F(RecorderServiceTest, EachCameraRecordsItsOwnEventsAndAReloadAddsOneWithoutDisturbingTheOthers) {
  auto door = Sim("127.0.0.2"), shop = Sim("127.0.0.3"), lab = Sim("127.0.0.4");
  RecorderTuning tuning;
  tuning.minute = 3s;
  {
    RecorderService service(output, tuning);
    std::vector<CameraSetup> two{Camera("127.0.0.2", *door), Camera("127.0.0.3", *shop)};
    two[1].profile.logToFile = 1;  // the shop's lines also go to its own log file, as in the desktop program
    two[1].profile.logPath = "shop.log";
    service.Apply(two);
    ASSERT_TRUE(WaitForLines("127.0.0.", "Successfully connected.", 2, 10s));
    std::this_thread::sleep_for(1500ms);  // the video's first second, for the pre-event buffer

    door->Command("event");
    ASSERT_TRUE(WaitForLines("127.0.0.2 ", "Recording to", 1, 10s));
    std::this_thread::sleep_for(1500ms);
    shop->Command("event");
    ASSERT_TRUE(WaitForLines("127.0.0.3 ", "Recording to", 1, 10s));
    // The door's recording goes on while the list gains a camera.
    service.Apply({two[0], two[1], Camera("127.0.0.4", *lab)});
    ASSERT_TRUE(WaitForLines("127.0.0.4 ", "Successfully connected.", 1, 10s));
    std::this_thread::sleep_for(1500ms);
    lab->Command("event");
    ASSERT_TRUE(WaitForLines("127.0.0.", "Saved ", 3, 15s)) << ReadFile(outputPath);
  }
  for (const char* address : {"127.0.0.2", "127.0.0.3"})
    EXPECT_EQ(Count(std::string(address) + " ", "Connecting server..."), 1) << address << " was restarted";
  EXPECT_EQ(Count("127.0.0.", "Stopping"), 0);
  output.Flush();
  const std::string shopLog = ReadFile(dir.file("shop.log"));  // a relative path: in the documents folder
  EXPECT_NE(shopLog.find(" : Recording to " + dir.file("127.0.0.3")), std::string::npos) << shopLog;
  EXPECT_EQ(shopLog.find(dir.file("127.0.0.2")), std::string::npos) << "another camera's line in the shop's log";

  std::vector<std::string> names;
  for (const char* address : {"127.0.0.2", "127.0.0.3", "127.0.0.4"}) {
    const std::vector<std::string> files = Recordings(address);
    ASSERT_EQ(files.size(), 1u) << address;
    names.push_back(std::filesystem::path(files[0]).filename());
    const AviProbe probe = ProbeAvi(files[0]);
    EXPECT_TRUE(probe.opened && probe.startsWithKeyFrame) << files[0];
    // The event's minute plus its second before, in one file: nothing cut it short.
    EXPECT_GE(probe.seconds, 3.5) << files[0];
    EXPECT_LE(probe.seconds, 5.5) << files[0];
    for (std::size_t i = 1; i < probe.cameraFrames.size(); ++i)
      ASSERT_GT(probe.cameraFrames[i], probe.cameraFrames[i - 1]) << files[0];
  }
  EXPECT_NE(names[0], names[1]);  // named by each camera's own event time
}

// What a consumer of the headless cycle hears (notifications, a web page): the cycle's events and
// the engine's reports, all on the camera's own thread.
class ThreadLog : public CycleObserver {
 public:
  void OnCycleEvent(const CycleEvent& event) override {
    if (event.kind == CycleEvent::Kind::CameraEvent) Add("event");
    else if (event.kind == CycleEvent::Kind::RecordingStarted) Add("started");
    else Add("");
  }
  void OnVideoReport(const VideoReport& report) override {
    Add(FileEffectOf(report) == FileEffect::Saved ? "saved " + report.path : "");
  }
  std::vector<std::string> Seen() {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  std::set<std::thread::id> Threads() {
    std::lock_guard lock(mutex_);
    return threads_;
  }

 private:
  void Add(const std::string& what) {
    std::lock_guard lock(mutex_);
    threads_.insert(std::this_thread::get_id());
    if (!what.empty()) seen_.push_back(what);
  }
  std::mutex mutex_;
  std::vector<std::string> seen_;
  std::set<std::thread::id> threads_;
};

TEST_F(RecorderServiceTest, ObserversHearTheEventTheRecordingAndItsFileOnTheCamerasThread) {
  auto door = Sim("127.0.0.2");
  RecorderTuning tuning;
  tuning.minute = 1s;
  ThreadLog observer;
  {
    CameraRecorder camera(Camera("127.0.0.2", *door), output, tuning, {&observer});
    ASSERT_TRUE(WaitForLines("127.0.0.2 ", "Successfully connected.", 1, 10s));
    std::this_thread::sleep_for(1500ms);
    door->Command("event");
    ASSERT_TRUE(WaitForLines("127.0.0.2 ", "Saved ", 1, 10s)) << ReadFile(outputPath);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (observer.Seen().size() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  }
  const std::vector<std::string> files = Recordings("127.0.0.2");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(observer.Seen(), (std::vector<std::string>{"event", "started", "saved " + files[0]}));
  EXPECT_EQ(observer.Threads().size(), 1u);
  EXPECT_FALSE(observer.Threads().count(std::this_thread::get_id()));
}

// An ONVIF camera: its clock two hours off, its video where GetStreamUri says (a real RTSP server),
// its motion recorded from before it began; a reboot is one drop, and the next motion is recorded.
TEST_F(RecorderServiceTest, AnOnvifCameraIsRecordedFromTheVideoItNamesAndAgainAfterItRestarts) {
  if (!camsim::RtspServerProcess::Available()) GTEST_SKIP() << "no GStreamer RTSP server";
  camsim::RtspServerProcess rtsp({"--size", "320x240", "--fps", "15", "--gop-seconds", "1"});
  auto door = std::make_unique<CamSimProcess>(
      std::vector<std::string>{"--user", "cam", "--password", "pw", "--onvif-port", "0", "--onvif-clock-offset", "7200",
                               "--onvif-stream-uri", "rtsp://192.0.2.1:" + std::to_string(rtsp.Port()) + "/stream1"});
  CameraSetup setup = Camera("127.0.0.1", *door);
  setup.events = {EventSourceChoice::Kind::Onvif, door->OnvifPort()};
  RecorderTuning tuning;
  tuning.minute = 2s;
  tuning.reloginSchedule.delays = {500ms};
  {
    CameraRecorder camera(setup, output, tuning);
    ASSERT_TRUE(WaitForLines("127.0.0.1 ", "Subscribed to the camera's events.", 1, 15s)) << ReadFile(outputPath);
    EXPECT_EQ(Count("Video from the camera's profile main: rtsp://127.0.0.1:" + std::to_string(rtsp.Port()), ""), 1);
    std::this_thread::sleep_for(2s);  // the pre-event buffer fills
    door->Command("onvif-motion on");
    ASSERT_TRUE(WaitForLines("127.0.0.1 ", "Saved ", 1, 20s)) << ReadFile(outputPath);
    door->Command("onvif-motion off");
    door->Command("reboot");
    ASSERT_TRUE(WaitForLines("127.0.0.1 ", "Subscribed to the camera's events.", 2, 20s)) << ReadFile(outputPath);
    door->Command("onvif-motion on");
    ASSERT_TRUE(WaitForLines("127.0.0.1 ", "Saved ", 2, 20s)) << ReadFile(outputPath);
  }
  EXPECT_EQ(Count("127.0.0.1 ", "Logging in again"), 1);  // one drop
  const std::vector<std::string> files = Recordings("127.0.0.1");
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& file : files) {
    const AviProbe probe = ProbeAvi(file);
    EXPECT_EQ(probe.codec, "h264") << file;
    EXPECT_GE(probe.seconds, 2.5) << file;  // a second before the motion and two after
  }
}

// Two cameras watched for motion in the stream they are recorded from, their scenes still but for
// a sensor's noise: a light switched on is no event; a block crossing the picture is one on the
// camera that watches that part of it, recorded from more than 5 s before the block's first frame,
// and none on the camera whose zones leave those rows out.
TEST_F(RecorderServiceTest, MotionIsRecordedFromBeforeItBeganAndNoiseLightAndUnwatchedZonesAreNot) {
  constexpr int kFps = 10;
  std::vector<std::unique_ptr<CamSimProcess>> sims;
  std::vector<CameraSetup> setups;
  for (const char* address : {"127.0.0.2", "127.0.0.3"}) {
    sims.push_back(std::make_unique<CamSimProcess>(std::vector<std::string>{
        "--address", address, "--user", "cam", "--password", "pw", "--size", "640x360", "--fps", "10", "--still"}));
    setups.push_back(Camera(address, *sims.back()));
    setups.back().events.kind = EventSourceChoice::Kind::Motion;
    setups.back().preEventSeconds = 6;
  }
  // The block crosses the fifth and sixth of the grid's nine rows; the second camera watches the
  // rest of the picture only.
  for (int row = 3; row < 7; ++row)
    for (int column = 0; column < kZoneColumns; ++column) setups[1].motion.zones.reset(row * kZoneColumns + column);
  RecorderTuning tuning;
  tuning.minute = 2s;
  std::uint64_t moveFrame = 0;
  {
    RecorderService service(output, tuning);
    service.Apply(setups);
    ASSERT_TRUE(WaitForLines("127.0.0.", "Watching the camera's video for motion.", 2, 10s));
    std::this_thread::sleep_for(3s);
    for (auto& sim : sims) sim->Command("light 50");
    std::this_thread::sleep_for(4s);  // the buffer holds more than 6 s
    EXPECT_EQ(Count("127.0.0.", "Motion detected"), 0) << ReadFile(outputPath);
    const std::size_t from = sims[0]->LineCount();
    for (auto& sim : sims) sim->Command("move 2");
    const auto moved = sims[0]->WaitForLine("move from frame ", 5s, from);
    ASSERT_TRUE(moved);
    moveFrame = std::stoull(moved->substr(moved->find("move from frame ") + 16));
    ASSERT_TRUE(WaitForLines("127.0.0.2 ", "Saved ", 1, 15s)) << ReadFile(outputPath);
    std::this_thread::sleep_for(1s);  // time for the masked camera to be wrong
  }
  EXPECT_EQ(Count("127.0.0.2 ", "Motion detected ("), 1) << ReadFile(outputPath);
  EXPECT_EQ(Count("127.0.0.3 ", "Motion detected"), 0) << ReadFile(outputPath);
  EXPECT_TRUE(Recordings("127.0.0.3").empty());
  const std::vector<std::string> files = Recordings("127.0.0.2");
  ASSERT_EQ(files.size(), 1u);
  const AviProbe probe = ProbeAvi(files[0]);
  ASSERT_FALSE(probe.cameraFrames.empty());
  // Every frame the stand-in sent, once and in order: a sanitizer's slow reader may have made it
  // skip one, which it says when the connection ends.
  const auto ended = sims[0]->WaitForLine(", dropped ", 5s);
  ASSERT_TRUE(ended);
  const auto skipped = std::stoull(ended->substr(ended->find(", dropped ") + 10));
  std::uint64_t gaps = 0;
  for (std::size_t i = 1; i < probe.cameraFrames.size(); ++i) {
    ASSERT_GT(probe.cameraFrames[i], probe.cameraFrames[i - 1]) << "frame repeated or out of order at packet " << i;
    gaps += probe.cameraFrames[i] - probe.cameraFrames[i - 1] - 1;
  }
  EXPECT_LE(gaps, skipped);
  EXPECT_LE(probe.cameraFrames.front(), moveFrame - 5 * kFps);
  EXPECT_GE(probe.cameraFrames.back(), moveFrame + 2 * kFps);
}

// A camera's small second stream (GStreamer's RTSP server, a ball moving) is watched for motion
// while its main stream, in which nothing moves, is what gets recorded.
TEST_F(RecorderServiceTest, MotionInASubStreamRecordsTheMainStream) {
  if (!camsim::RtspServerProcess::Available()) GTEST_SKIP() << "no GStreamer RTSP server";
  camsim::RtspServerProcess ball({"--pattern", "ball", "--size", "320x180", "--fps", "10", "--gop-seconds", "1"});
  CamSimProcess sim({"--user", "cam", "--password", "pw", "--size", "320x240", "--still"});
  CameraSetup setup = Camera("127.0.0.1", sim);
  setup.events.kind = EventSourceChoice::Kind::Motion;
  setup.motionUrlTemplate = "rtsp://{address}:" + std::to_string(ball.Port()) + "/stream1";
  RecorderTuning tuning;
  tuning.minute = 2s;
  {
    CameraRecorder camera(setup, output, tuning);
    ASSERT_TRUE(WaitForLines("127.0.0.1 ", "Saved ", 1, 20s)) << ReadFile(outputPath);
  }
  EXPECT_EQ(Count("127.0.0.1 ", "Watching rtsp://127.0.0.1:" + std::to_string(ball.Port()) + "/stream1 for motion."),
            1);
  EXPECT_GE(Count("127.0.0.1 ", "Motion detected ("), 1);
  const std::vector<std::string> files = Recordings("127.0.0.1");
  ASSERT_FALSE(files.empty());
  const AviProbe probe = ProbeAvi(files[0]);
  EXPECT_EQ(probe.codec, "mjpeg");
  EXPECT_FALSE(probe.cameraFrames.empty());  // the stand-in's own frames
}

// The broker hears each event before its recording, then the recording, each once; while the
// broker is away recordings go on, and what happened meanwhile arrives when it is back.
TEST_F(RecorderServiceTest, TheBrokerHearsEveryEventAndRecordingAndWhatHappenedWhileItWasAway) {
  auto door = Sim("127.0.0.2");
  MqttBroker broker(dir.path(), {});
  ASSERT_TRUE(broker.Running());
  auto subscriber = std::make_unique<MqttSubscriber>(broker, "zent/#");
  ASSERT_TRUE(subscriber->Subscribed(5s));
  auto on = [](const std::string& topic, const std::string& text = "") {
    return [=](const MqttMessage& m) { return m.topic == topic && m.payload.find(text) != std::string::npos; };
  };
  RecorderTuning tuning;
  tuning.minute = 1s;
  tuning.reloginSchedule.delays = {200ms};
  Notifications notifications([&](const std::string& line) { output.Program(line); });
  NotifySettings settings;
  settings.mqttOn = true;
  settings.mqtt.url = broker.Url();
  ASSERT_TRUE(notifications.Configure(settings).empty());
  {
    RecorderService service(output, tuning, [&](const CameraSetup& camera) {
      std::vector<std::unique_ptr<CycleObserver>> observers;
      observers.push_back(std::make_unique<CameraNotifier>(notifications, "zent", camera.Address()));
      return observers;
    });
    service.Apply({Camera("127.0.0.2", *door)});
    ASSERT_TRUE(subscriber->WaitFor(on("zent/127_0_0_2/status", "\"online\""), 10s));
    std::this_thread::sleep_for(1500ms);

    door->Command("event");
    const auto event = subscriber->WaitFor(on("zent/127_0_0_2/event"), 10s);
    ASSERT_TRUE(event);
    const auto eventJson = nlohmann::json::parse(event->payload);
    EXPECT_EQ(eventJson["sequence"], 1);
    EXPECT_EQ(eventJson["camera"], "127_0_0_2");
    const auto saved = subscriber->WaitFor(on("zent/127_0_0_2/recording", "\"saved\""), 15s);
    ASSERT_TRUE(saved);
    const std::vector<std::string> files = Recordings("127.0.0.2");
    ASSERT_EQ(files.size(), 1u);
    const auto savedJson = nlohmann::json::parse(saved->payload);
    EXPECT_EQ(savedJson["file"], files[0]);
    EXPECT_EQ(savedJson["frames"], ProbeAvi(files[0]).packets);
    EXPECT_EQ(savedJson["bytes"], static_cast<std::int64_t>(std::filesystem::file_size(files[0])));
    EXPECT_LT(savedJson["first_frame_offset_seconds"].get<double>(), -0.5);  // a second before the event
    // Motion on at the event, off when the file was saved, in that order.
    ASSERT_TRUE(WaitUntil(
        [&] {
          int motion = 0;
          for (const auto& m : subscriber->Messages()) motion += m.topic == "zent/127_0_0_2/motion";
          return motion == 3;
        },
        5s));
    std::vector<std::string> order;
    for (const auto& m : subscriber->Messages())
      if (m.topic == "zent/127_0_0_2/event" || m.topic == "zent/127_0_0_2/motion" ||
          m.topic == "zent/127_0_0_2/recording")
        order.push_back(m.topic.substr(15) + (m.topic.ends_with("motion") ? " " + m.payload
                                              : m.topic.ends_with("recording")
                                                  ? " " + nlohmann::json::parse(m.payload)["state"].get<std::string>()
                                                  : ""));
    EXPECT_EQ(order, (std::vector<std::string>{"motion OFF", "event", "motion ON", "recording started",
                                               "recording saved", "motion OFF"}));

    // A camera that drops its session is offline until it is logged in again.
    std::size_t mark = subscriber->Messages().size();
    door->Command("half-close");
    ASSERT_TRUE(subscriber->WaitFor(on("zent/127_0_0_2/status", "\"offline\""), 10s, mark));
    ASSERT_TRUE(subscriber->WaitFor(on("zent/127_0_0_2/status", "\"online\""), 10s, mark));

    // The broker goes away; an event is recorded all the same.
    subscriber.reset();
    broker.Stop();
    ASSERT_TRUE(WaitForLines("MQTT broker", " lost (", 1, 10s)) << ReadFile(outputPath);
    std::this_thread::sleep_for(1500ms);
    door->Command("event");
    ASSERT_TRUE(WaitForLines("127.0.0.2 ", "Saved ", 2, 15s)) << ReadFile(outputPath);
    ASSERT_TRUE(broker.Start());
    subscriber = std::make_unique<MqttSubscriber>(broker, "zent/#");
    // What waited: the second event and its recording; the retained state, published again.
    EXPECT_TRUE(subscriber->WaitFor(on("zent/127_0_0_2/event", "\"sequence\":2"), 40s));
    EXPECT_TRUE(subscriber->WaitFor(on("zent/127_0_0_2/recording", "\"saved\""), 5s));
    EXPECT_TRUE(subscriber->WaitFor(on("zent/available", "online"), 5s));
  }
  EXPECT_EQ(Recordings("127.0.0.2").size(), 2u);
  EXPECT_EQ(Count("MQTT broker", " lost ("), 1) << ReadFile(outputPath);
  for (const std::string& file : Recordings("127.0.0.2")) EXPECT_EQ(DecodeErrors(file), "") << file;
}

// A broker that is down when the recorder starts is said once and found when it comes up.
TEST_F(RecorderServiceTest, ABrokerDownAtStartIsFoundWhenItComesUp) {
  MqttBroker broker(dir.path(), {});
  ASSERT_TRUE(broker.Running());
  broker.Stop();
  Notifications notifications([&](const std::string& line) { output.Program(line); });
  NotifySettings settings;
  settings.mqttOn = true;
  // A URL with a password is refused without showing it.
  settings.mqtt.url = "mqtt://user:S3cret-pw@127.0.0.1:" + std::to_string(broker.Port());
  for (const std::string& error : notifications.Configure(settings)) output.Program(error);
  settings.mqtt.url = broker.Url();
  for (const std::string& error : notifications.Configure(settings)) output.Program(error);
  ASSERT_TRUE(WaitForLines("MQTT broker", "cannot be reached", 1, 10s)) << ReadFile(outputPath);
  ASSERT_TRUE(broker.Start());
  MqttSubscriber subscriber(broker, "zent/#");
  EXPECT_TRUE(subscriber.WaitFor(
      [](const MqttMessage& m) { return m.topic == "zent/available" && m.payload == "online"; }, 40s));
  EXPECT_EQ(Count("MQTT broker", "cannot be reached"), 1) << ReadFile(outputPath);
  EXPECT_EQ(Count("MQTT broker", "a user or password in the URL"), 1) << ReadFile(outputPath);
  EXPECT_EQ(ReadFile(outputPath).find("S3cret-pw"), std::string::npos) << ReadFile(outputPath);
}

}  // namespace
}  // namespace zent::testing
