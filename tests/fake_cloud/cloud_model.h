// The fake service's state for the cloud-service routes: stored files and
// the presigned storage addresses that write and read them, backups,
// permanent copies, read-mode articles and their list, import jobs, and
// counters that tests read (requests in flight on the read-mode route).
// Lives in Model::cloud; lock Model::mutex while touching it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/json.h"

namespace tavrenlok::fake_cloud {

struct CloudServiceModel {
  struct StoredFile {
    std::string bytes;
    std::string content_type;
  };
  // Storage keys a presigned address may write, with its signature.
  std::map<std::string, std::string> upload_signatures;
  // Stored files by storage key, and the key of each file id.
  std::map<std::string, StoredFile> files;
  std::map<std::string, std::string> file_keys;
  // Signatures of presigned read addresses, by storage key.
  std::map<std::string, std::string> download_signatures;
  // Backups made so far (storage keys).
  std::vector<std::string> backups;

  // Read mode: the article of each bookmark (HTML) and its images list (a
  // JSON array; items with "url" and "mimeType"). Bookmarks without an
  // article get a page made from their id and address.
  std::map<std::string, std::string> articles;
  std::map<std::string, json::Json> article_images;
  // The service's read-mode records, in sync-id order.
  std::vector<json::Json> read_modes;
  // Requests on "/read-mode" being answered now, and the most seen at once.
  int read_mode_in_flight = 0;
  int read_mode_most_in_flight = 0;
  // How long each "/read-mode" answer waits before it is sent.
  std::chrono::milliseconds read_mode_delay{0};

  // Import jobs by id: their task list.
  std::map<std::string, json::Json> import_jobs;
  uint64_t next_key = 1;
};

}  // namespace tavrenlok::fake_cloud
