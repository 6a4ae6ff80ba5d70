// make_history DIR COUNT: grows the history of the repository in DIR by COUNT
// commits, fast, for the history-length benchmarks. Each new commit has the
// active commit's tree (so the work directory stays unchanged), the previous
// one as its parent, a time one millisecond later and its own message; the
// head's branch and the active commit move to the last one. DIR must already
// hold a commit made by the driver.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "drusk_lib/mod.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_history DIR COUNT\n");
    return 2;
  }
  const long count = std::atol(argv[2]);
  auto drusk = drusk::Drusk::open_repository(argv[1], false);
  if (!drusk) {
    std::fprintf(stderr, "%s\n", drusk.error().display().c_str());
    return 1;
  }
  auto report = [](const drusk::DruskError& e) {
    std::fprintf(stderr, "%s\n", e.debug().c_str());
    return 1;
  };
  auto active = drusk->get_active_commit();
  if (!active) return report(active.error());
  auto head = drusk->get_head();
  if (!head) return report(head.error());
  auto first = drusk->get_commit(*active);
  if (!first) return report(first.error());

  std::string parent = *active;
  for (long i = 1; i <= count; ++i) {
    auto time = drusk::DateTime::from_millis(first->time.to_millis() + i);
    if (!time) return report(drusk::DruskError(drusk::ErrorKind::InvalidCommitObject));
    auto made = drusk::Commit::hash_object(first->tree, {parent}, *time, first->author,
                                           "commit " + std::to_string(i), drusk->object_dir(), true);
    if (!made) return report(made.error());
    parent = made->hash;
  }
  if (auto moved = drusk->update_reference(drusk::ReferenceType::LocalHead, *head, parent); !moved)
    return report(moved.error());
  if (auto saved = drusk->save_active_commit(parent); !saved) return report(saved.error());
  std::printf("%s\n", parent.c_str());
  return 0;
}
