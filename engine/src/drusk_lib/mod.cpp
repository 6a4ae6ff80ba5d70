#include "drusk_lib/mod.h"

namespace drusk {

fs::path Drusk::repo_dir() const { return workdir / ".drusk"; }
fs::path Drusk::object_dir() const { return workdir / ".drusk" / "objects"; }

}  // namespace drusk
