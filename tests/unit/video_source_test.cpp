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

  // A template may carry a password of its own; what a person reads never does.
  EXPECT_EQ(UrlWithoutCredentials("rtsp://viewer:s3cr%40t@{address}:554/a@b"), "rtsp://{address}:554/a@b");
  EXPECT_EQ(UrlWithoutCredentials("http://ad%20min:p%40ss%3Aw@cam.lan:8080/x?u=a@b"), "http://cam.lan:8080/x?u=a@b");
  EXPECT_EQ(UrlWithoutCredentials("http://cam.lan:8080/x?u=a@b"), "http://cam.lan:8080/x?u=a@b");
}

}  // namespace
}  // namespace zent
