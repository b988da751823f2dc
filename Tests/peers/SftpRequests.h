#pragma once

// SFTP version 3 requests for SftpServerProcess, assembled byte by byte on the test side and sharing no code
// with the application's packet writer, so that a reply the codec decodes answers bytes it did not build.
// Each function returns the whole framed packet.

#include <cstdint>
#include <string>
#include <string_view>

namespace TestPeers::SftpRequests {

inline constexpr std::uint8_t typeInit = 1;
inline constexpr std::uint8_t typeClose = 4;
inline constexpr std::uint8_t typeLstat = 7;
inline constexpr std::uint8_t typeOpendir = 11;
inline constexpr std::uint8_t typeReaddir = 12;
inline constexpr std::uint8_t typeMkdir = 14;
inline constexpr std::uint8_t typeRealpath = 16;
inline constexpr std::uint8_t typeStat = 17;

std::string init(std::uint32_t version = 3);
// LSTAT, OPENDIR, REALPATH, STAT, REMOVE, RMDIR: type, id, path.
std::string withPath(std::uint8_t type, std::uint32_t id, std::string_view path);
// READDIR, CLOSE: type, id, handle.
std::string withHandle(std::uint8_t type, std::uint32_t id, std::string_view handle);
// MKDIR with attributes that carry only a mode.
std::string mkdir(std::uint32_t id, std::string_view path, std::uint32_t mode);

} // namespace TestPeers::SftpRequests
