// The cloud-service commands: AI suggestions, reading features, custom
// properties and similar items; upload targets, storage uploads, downloads
// and previews; backups and permanent copies. Each row works with the
// session service and, for most, one request record (`request`), and runs
// as a task.
#include <boost/asio/awaitable.hpp>

#include "auth/auth_service.h"
#include "cloud_services/ai_commands.h"
#include "cloud_services/file_service_commands.h"
#include "cloud_services/file_transfers.h"
#include "cloud_services/permanent_copy.h"
#include "shell/auth_request_row.h"
#include "shell/command_groups.h"

namespace tavrenlok::shell {

namespace {

using boost::asio::awaitable;
namespace cs = cloud_services;

}  // namespace

// Most rows are built by auth_and_request<Request, fn>. It pairs the session service with one
// request record of the given type, decoded from the call, and awaits fn. The storage upload and
// the backup trigger are written out by hand because they read no request record.
void add_cloud_commands(CommandTable& t, AuthRef auth) {
  // AI rows: suggestions, reading features, custom properties and similar items.
  t.add_task("suggest", auth_and_request<cs::SuggestRequest, cs::suggest>(auth));
  t.add_task("get_ai_reading_features",
             auth_and_request<cs::AiReadingFeaturesRequest, cs::get_ai_reading_features>(auth));
  t.add_task("refresh_ai_custom_properties",
             auth_and_request<cs::AiCustomPropertiesRequest, cs::refresh_ai_custom_properties>(auth));
  t.add_task("similar", auth_and_request<cs::SimilarRequest, cs::similar>(auth));

  // File transfer rows: upload targets, upload completion and cancellation, download targets,
  // previews and downloads.
  t.add_task("get_upload_url", auth_and_request<cs::UploadUrlRequest, cs::get_upload_url>(auth));
  t.add_task("get_batch_upload_urls", auth_and_request<cs::BatchUploadRequest, cs::get_batch_upload_urls>(auth));
  t.add_task("complete_file_upload", auth_and_request<cs::CompleteUploadRequest, cs::complete_file_upload>(auth));
  t.add_task("cancel_file_upload", auth_and_request<cs::CancelUploadRequest, cs::cancel_file_upload>(auth));
  t.add_task("get_download_url", auth_and_request<cs::DownloadUrlRequest, cs::get_download_url>(auth));
  t.add_task("get_file_preview", auth_and_request<cs::FilePreviewRequest, cs::get_file_preview>(auth));
  t.add_task("download_file", auth_and_request<cs::DownloadFileRequest, cs::download_file>(auth));
  // The storage upload is built from the call's headers and its raw body rather than from a JSON
  // record.
  t.add_task("upload_file_to_storage", with_context(auth, [](AuthRef auth, Call& c) -> awaitable<Reply> {
    cs::StorageUpload upload;
    upload.headers = c.headers();
    upload.bytes = c.take_raw_bytes();
    co_return co_await cs::upload_file_to_storage(*auth, std::move(upload));
  }));

  // Starting a backup reads no input and needs only the session.
  t.add_task("trigger_backup", with_context(auth, [](AuthRef auth, Call&) -> awaitable<Reply> {
    co_return co_await cs::trigger_backup(*auth);
  }));
  // Backup download and permanent copies go back to the one-record form.
  t.add_task("download_backup", auth_and_request<cs::DownloadBackupRequest, cs::download_backup>(auth));
  t.add_task("get_permanent_copy", auth_and_request<cs::PermanentCopyRequest, cs::get_permanent_copy>(auth));
}

}  // namespace tavrenlok::shell
