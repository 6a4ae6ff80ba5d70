#include "drusk_lib/object/blob.h"

#include "platform/log.h"
#include "utils/hash_object/object_path.h"

namespace drusk {

namespace fs = std::filesystem;

std::optional<DiffMeta> Blob::get_meta(const fs::path& object_dir) const { return object_meta(object_dir, hash, false); }

Status Blob::write_to_workdir(const fs::path& object_dir, const fs::path& target) const {
  LOG_TRACE("write_to_workdir on {}", target.string());
  return copy_to_workdir(object_dir, target);
}

Status Blob::copy_to_workdir(const fs::path& object_dir, const fs::path& target) const {
  if (!hash) return {};
  auto source = get_object_path(object_dir, *hash);
  if (!source) return fail(source.error());
  std::error_code ec;
  fs::copy_file(*source, target, fs::copy_options::overwrite_existing, ec);
  if (ec) return fail_io(ec);
  // The copy takes the object file's permission bits, also over an existing file.
  const fs::file_status st = fs::status(*source, ec);
  if (ec) return fail_io(ec);
  fs::permissions(target, st.permissions(), ec);
  if (ec) return fail_io(ec);
  return {};
}

}  // namespace drusk
