// Placeholder: a logger that writes nothing. Replaced by the real per-thread
// logger (filter, daily UTC file, spans).
#include "platform/log.h"

namespace drusk::log {

struct ThreadLogger {};

bool enabled(Level, const char*) { return false; }
void emit(Level, const char*, int, std::string) {}

Span::Span(const char*, std::vector<Field>, const char*) {}
Span::~Span() = default;

LogGuard::LogGuard(std::shared_ptr<ThreadLogger> logger) : logger_(std::move(logger)) {}
LogGuard::~LogGuard() = default;
LogGuard::LogGuard(LogGuard&& other) noexcept = default;
LogGuard& LogGuard::operator=(LogGuard&& other) noexcept = default;

}  // namespace drusk::log
