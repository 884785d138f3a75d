/*
 * Runs build_context on a new pthread with a kContextStackBytes stack and joins it. The Job on the
 * caller's stack carries the assets in and the result out, and the join makes reading it
 * afterwards well ordered.
 */
#include "app/context_thread.h"

#include <pthread.h>

#include <cstring>
#include <optional>

namespace keldra {

namespace {

struct Job {
  AssetProvider assets;
  std::optional<std::expected<AppContext, ContextError>> result;
};

void* run(void* arg) {
  auto* job = static_cast<Job*>(arg);
  job->result = build_context(std::move(job->assets));
  return nullptr;
}

}  // namespace

std::expected<AppContext, ContextStartError> build_context_on_thread(AssetProvider assets) {
  Job job{std::move(assets), std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, kContextStackBytes);
  pthread_t thread;
  // Creation is skipped when setting the stack size failed, so err carries that failure into the
  // NoThread message.
  if (err == 0) err = pthread_create(&thread, &attr, run, &job);
  pthread_attr_destroy(&attr);
  if (err != 0)
    return std::unexpected(ContextStartError{
        ContextStartError::NoThread, std::string("unable to create thread with 8MiB stack: ") + std::strerror(err)});
  pthread_setname_np(thread, "build-context");
  pthread_join(thread, nullptr);
  // No result and an error from build_context both become BuildFailed; the build's own error is
  // dropped.
  if (!job.result || !*job.result)
    return std::unexpected(
        ContextStartError{ContextStartError::BuildFailed, "the generated application context failed during creation"});
  return std::move(**job.result);
}

}  // namespace keldra
