// A name service module for the client's tests, libnss_vornbar.so.2: with
// "vornbar" on the hosts line of nsswitch.conf, glibc asks it for names, so a
// test can reach a name that only the system's resolver knows, as mDNS or a
// directory service would answer it.
//
// Every name under ".vornbar" is 127.0.0.1. "stall.vornbar" answers only once
// the file that VORN_NSS_RELEASE names exists: a lookup that stalls for as
// long as the test wants. Each such lookup, as it begins to wait, adds a byte
// to that name followed by ".stalled", so the test knows how many wait.

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <nss.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#define EXPORTED extern "C" __attribute__((visibility("default")))

namespace {

bool ours(std::string_view name) { return name.size() > 8 && name.ends_with(".vornbar"); }

void stall_until_released(std::string_view name) {
  if (name != "stall.vornbar") return;
  const char* release = std::getenv("VORN_NSS_RELEASE");
  if (release == nullptr) return;
  const std::string stalled = std::string(release) + ".stalled";
  if (const int fd = ::open(stalled.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600); fd >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(fd, "s", 1);
    ::close(fd);
  }
  for (int waited = 0; waited < 60'000 && ::access(release, F_OK) != 0; waited += 10) ::usleep(10'000);
}

// Carves `size` bytes aligned for pointers out of the caller's buffer.
char* carve(char*& buffer, std::size_t& left, std::size_t size) {
  const std::size_t skip = (alignof(void*) - reinterpret_cast<std::uintptr_t>(buffer) % alignof(void*)) % alignof(void*);
  if (left < skip + size) return nullptr;
  char* block = buffer + skip;
  buffer += skip + size;
  left -= skip + size;
  return block;
}

nss_status too_small(int* errnop, int* h_errnop) {
  *errnop = ERANGE;
  *h_errnop = NETDB_INTERNAL;
  return NSS_STATUS_TRYAGAIN;
}

nss_status unknown(int* errnop, int* h_errnop) {
  *errnop = ENOENT;
  *h_errnop = HOST_NOT_FOUND;
  return NSS_STATUS_NOTFOUND;
}

}  // namespace

EXPORTED nss_status _nss_vornbar_gethostbyname4_r(const char* name, gaih_addrtuple** result, char* buffer,
                                                   std::size_t length, int* errnop, int* h_errnop, int32_t* ttlp) {
  if (!ours(name)) return unknown(errnop, h_errnop);
  stall_until_released(name);
  const std::size_t name_size = std::strlen(name) + 1;
  char* copy = carve(buffer, length, name_size);
  auto* tuple = reinterpret_cast<gaih_addrtuple*>(carve(buffer, length, sizeof(gaih_addrtuple)));
  if (copy == nullptr || tuple == nullptr) return too_small(errnop, h_errnop);
  std::memcpy(copy, name, name_size);
  std::memset(tuple, 0, sizeof(*tuple));
  tuple->name = copy;
  tuple->family = AF_INET;
  const in_addr_t loopback = htonl(INADDR_LOOPBACK);
  std::memcpy(tuple->addr, &loopback, sizeof(loopback));
  *result = tuple;
  if (ttlp != nullptr) *ttlp = 0;
  return NSS_STATUS_SUCCESS;
}

EXPORTED nss_status _nss_vornbar_gethostbyname2_r(const char* name, int family, hostent* host, char* buffer,
                                                   std::size_t length, int* errnop, int* h_errnop) {
  if (!ours(name) || family != AF_INET) return unknown(errnop, h_errnop);
  stall_until_released(name);
  const std::size_t name_size = std::strlen(name) + 1;
  char* copy = carve(buffer, length, name_size);
  char* address = carve(buffer, length, sizeof(in_addr_t));
  auto** addresses = reinterpret_cast<char**>(carve(buffer, length, 2 * sizeof(char*)));
  auto** aliases = reinterpret_cast<char**>(carve(buffer, length, sizeof(char*)));
  if (copy == nullptr || address == nullptr || addresses == nullptr || aliases == nullptr) {
    return too_small(errnop, h_errnop);
  }
  std::memcpy(copy, name, name_size);
  const in_addr_t loopback = htonl(INADDR_LOOPBACK);
  std::memcpy(address, &loopback, sizeof(loopback));
  addresses[0] = address;
  addresses[1] = nullptr;
  aliases[0] = nullptr;
  host->h_name = copy;
  host->h_aliases = aliases;
  host->h_addrtype = AF_INET;
  host->h_length = sizeof(in_addr_t);
  host->h_addr_list = addresses;
  return NSS_STATUS_SUCCESS;
}

EXPORTED nss_status _nss_vornbar_gethostbyname_r(const char* name, hostent* host, char* buffer, std::size_t length,
                                                  int* errnop, int* h_errnop) {
  return _nss_vornbar_gethostbyname2_r(name, AF_INET, host, buffer, length, errnop, h_errnop);
}
