#include "record/video_source.h"

#include <gtest/gtest.h>

namespace zent {
namespace {

TEST(VideoSource, TheUrlFollowsItsTemplateWithTheCredentialsAfterTheScheme) {
  VideoSource source{"cam.lan", 8554, "ad min", "p@ss:w", ""};
  EXPECT_EQ(SourceUrl(source), "rtsp://ad%20min:p%40ss%3Aw@cam.lan:8554/");
  source.port = 8080;
  source.urlTemplate = "http://{address}:{port}/video.cgi?cam={address}";
  EXPECT_EQ(SourceUrl(source), "http://ad%20min:p%40ss%3Aw@cam.lan:8080/video.cgi?cam=cam.lan");
  source.user = source.password = "";
  EXPECT_EQ(SourceUrl(source), "http://cam.lan:8080/video.cgi?cam=cam.lan");
  EXPECT_EQ(SourceLabel(source), "cam.lan:8080");  // what reports show: never a path or credentials
}

}  // namespace
}  // namespace zent
