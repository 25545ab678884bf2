#pragma once
// Where the viewer takes the camera's video from.

#include <cstdint>
#include <string>

namespace zent {

struct VideoSource {
  std::string address;
  std::int32_t port = 0;
  std::string user;
  std::string password;
};

// http://USER:PASSWORD@ADDRESS:PORT/ with user and password percent-encoded, or rtsp://… for the
// RTSP ports 554 and 8554.
std::string SourceUrl(const VideoSource& source);
// ADDRESS:PORT, for reports: never the credentials.
std::string SourceLabel(const VideoSource& source);

}  // namespace zent
