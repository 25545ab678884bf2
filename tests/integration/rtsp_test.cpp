// The video engine against a real RTSP server (GStreamer's gst-rtsp-server) over loopback:
// H.264 with and without B-frames, H.265, Motion JPEG over RTP, a wrong password, and a server
// that restarts during a recording.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/kit/avi_probe.h"
#include "tests/kit/recording_listener.h"
#include "tests/kit/temp_dir.h"
#include "record/camera_feed.h"
#include "record/live_mp4.h"
#include "record/packet_source.h"
#include "record/video_engine.h"
#include "sim/rtsp_server_process.h"

namespace zent::testing {
namespace {

using namespace std::chrono_literals;
using camsim::RtspServerProcess;
using Kind = VideoReport::Kind;

constexpr int kFps = 30;

class RtspTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RtspServerProcess::Available()) GTEST_SKIP() << "GStreamer's RTSP server is not installed (scripts/setup)";
  }
  void StartServer(const std::string& codec, int port = 0) {
    server = std::make_unique<RtspServerProcess>(std::vector<std::string>{
        "--codec", codec, "--size", "640x360", "--fps", std::to_string(kFps), "--gop-seconds", "2", "--user", "admin",
        "--password", "kwolt", "--port", std::to_string(port), "--path", "/stream1"});
  }
  // The camera's video is at a path of its own: only the URL template finds it.
  void View(const std::string& password = "kwolt") {
    engine->SetSource({"127.0.0.1", server->Port(), "admin", password, "rtsp://{address}:{port}/stream1"});
    engine->StartView();
  }
  std::string StartRecording(const std::string& name) {
    std::string error;
    const std::string path = engine->StartRecording(dir.file(name), error);
    EXPECT_FALSE(path.empty()) << error;
    return path;
  }
  std::optional<VideoReport> StopRecording() {
    const std::size_t from = listener.Reports().size();
    engine->StopRecording();
    return listener.WaitFor(Kind::RecordingSaved, 10s, from);
  }
  int Count(Kind kind) {
    int count = 0;
    for (const auto& r : listener.Reports()) count += r.kind == kind;
    return count;
  }

  TempDir dir;
  std::unique_ptr<RtspServerProcess> server;
  VideoEngine* enginePointer = nullptr;
  RecordingListener listener{enginePointer};
  std::unique_ptr<VideoEngine> engine = [this] {
    auto e = std::make_unique<VideoEngine>(listener);
    enginePointer = e.get();
    return e;
  }();
};

// Each codec into AVI, and H.264 with B-frames into MP4 too, where the order frames are shown in
// is kept apart from the order they are decoded in.
TEST_F(RtspTest, EveryCodecIsRecordedWholeFromBeforeTheEventAndPlaysWithoutAnError) {
  constexpr double kPreEventSeconds = 3;  // with a key frame every 2 s
  for (const auto& [codec, extension] : std::vector<std::pair<std::string, std::string>>{
           {"h264", ".avi"}, {"h264-bframes", ".avi"}, {"mjpeg", ".avi"}, {"h264-bframes", ".mp4"}}) {
    SCOPED_TRACE(codec + extension);
    StartServer(codec);
    listener.Clear();
    engine->SetPreEventSeconds(kPreEventSeconds);
    View();
    ASSERT_TRUE(listener.WaitFor(Kind::Connected, 15s));
    std::this_thread::sleep_for(3s);  // the buffer reaches back to the stream's very first packets
    engine->MarkEvent();
    const std::string path = StartRecording(codec + extension);
    std::this_thread::sleep_for(3s);
    const auto saved = StopRecording();
    engine->StopView();
    server.reset();
    ASSERT_TRUE(saved);

    EXPECT_EQ(DecodeErrors(path), "");
    const AviProbe probe = ProbeAvi(path);
    ASSERT_TRUE(probe.opened);
    EXPECT_EQ(probe.codec, codec == "mjpeg" ? "mjpeg" : "h264");
    EXPECT_EQ(probe.width, 640);
    EXPECT_EQ(probe.height, 360);
    EXPECT_TRUE(probe.startsWithKeyFrame);
    EXPECT_EQ(probe.packets, saved->frames);
    // Every frame from the first key frame on, each shown in its place: as many as the file's
    // length holds, and no frame's time without its picture.
    EXPECT_NEAR(static_cast<double>(probe.packets), probe.seconds * kFps, 2.0);
    EXPECT_EQ(probe.missingBeforeLast, 0);
    if (extension == ".mp4") {
      const std::vector<std::int64_t> shown = ShownTimes(path);
      EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end(), std::greater_equal<>()), shown.end());
    }
    // The last key frame at or before the event minus the seconds asked for: within one key-frame
    // interval of them for H.264, to the frame for JPEG.
    EXPECT_GE(saved->preEventSeconds, codec == "mjpeg" ? kPreEventSeconds - 0.1 : kPreEventSeconds - 2.0);
    EXPECT_LE(saved->preEventSeconds, kPreEventSeconds + 0.1);
  }
}

// The live view's MP4 keeps the stream's showing order too, from a connection's first packets on.
TEST_F(RtspTest, ALiveViewOfACameraWithBFramesShowsEachPictureInItsPlace) {
  StartServer("h264-bframes");
  int error = 0;
  const auto source = OpenPacketSource("rtsp://admin:kwolt@127.0.0.1:" + std::to_string(server->Port()) + "/stream1",
                                       AVIOInterruptCB{}, error);
  ASSERT_TRUE(source) << SourceErrorText(error);
  std::shared_ptr<AVCodecParameters> parameters(avcodec_parameters_alloc(),
                                                [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
  ASSERT_EQ(avcodec_parameters_copy(parameters.get(), &source->Parameters()), 0);
  std::unique_ptr<LiveMp4> mp4;
  std::string bytes;
  int frames = 0;
  PacketPtr packet = NewPacket();
  while (frames < 60 && source->Read(*packet) >= 0) {
    const auto live = MakeLivePacket(*packet, parameters, 1, source->TimeBase(), source->ArrivalClock(),
                                     std::chrono::steady_clock::now());
    av_packet_unref(packet.get());
    ASSERT_TRUE(live);
    std::string failure;
    if (!mp4 && live->key) mp4 = LiveMp4::Open(*live, failure);
    if (!mp4) continue;
    ASSERT_TRUE(mp4->Add(*live, bytes, failure)) << failure;
    ++frames;
  }
  ASSERT_EQ(frames, 60);
  const std::string path = dir.file("live.mp4");
  WriteFile(path, bytes);
  EXPECT_EQ(DecodeErrors(path), "");
  const std::vector<std::int64_t> shown = ShownTimes(path);
  EXPECT_EQ(shown.size(), 60u);
  EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end(), std::greater_equal<>()), shown.end());
}

TEST_F(RtspTest, H265WhichAviCannotHoldIsRefusedBeforeAnyFileIsMadeAndGoesIntoMp4) {
  StartServer("h265");
  engine->SetPreEventSeconds(2);
  View();
  ASSERT_TRUE(listener.WaitFor(Kind::Connected, 15s));
  std::string error;
  EXPECT_EQ(engine->StartRecording(dir.file("h265.avi"), error), "");
  EXPECT_EQ(error, "an AVI file cannot hold the camera's hevc video");
  EXPECT_FALSE(std::filesystem::exists(dir.file("h265.avi")));

  std::this_thread::sleep_for(3s);  // a key frame within the 2 s the recording reaches back
  const std::string path = StartRecording("h265.mp4");
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(StopRecording());
  EXPECT_EQ(DecodeErrors(path), "");
  const AviProbe probe = ProbeAvi(path);
  EXPECT_EQ(probe.codec, "hevc");
  EXPECT_EQ(probe.codecTag, "hvc1");  // Apple's players take nothing else
  EXPECT_GT(probe.seconds, 3.0);
}

TEST_F(RtspTest, AWrongPasswordIsRefusedWithoutShowingIt) {
  StartServer("h264");
  View("wrong-pw");
  const auto report = listener.WaitFor(Kind::NoVideo, 15s);
  ASSERT_TRUE(report);
  EXPECT_NE(report->text.find("401"), std::string::npos) << report->text;
  engine->StopView();
  for (const auto& r : listener.Reports()) EXPECT_EQ(r.text.find("wrong-pw"), std::string::npos) << r.text;
}

TEST_F(RtspTest, AServerThatRestartsMidRecordingGoesOnInTheSameFile) {
  StartServer("h264");
  const int port = server->Port();
  View();
  ASSERT_TRUE(listener.WaitFor(Kind::Connected, 15s));
  const std::string path = StartRecording("restart.avi");
  std::this_thread::sleep_for(3s);
  server.reset();
  ASSERT_TRUE(listener.WaitFor(Kind::StreamLost, 15s));
  std::this_thread::sleep_for(1s);
  StartServer("h264", port);
  ASSERT_TRUE(listener.WaitFor(Kind::StreamBack, 20s));
  std::this_thread::sleep_for(3s);
  const auto saved = StopRecording();
  engine->StopView();
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->path, path);
  EXPECT_EQ(Count(Kind::StreamLost), 1);
  EXPECT_EQ(Count(Kind::StreamBack), 1);
  EXPECT_EQ(Count(Kind::NoVideo), 0);
  EXPECT_EQ(DecodeErrors(path), "");
  const AviProbe probe = ProbeAvi(path);
  // Both halves are there, and the time away stays in the file as time.
  EXPECT_GT(probe.packets, 3 * kFps);
  EXPECT_GT(probe.seconds, 6.0);
}

}  // namespace
}  // namespace zent::testing
