// The floor of the bytes benchmark (bench/bytes.bench.mjs) as a promise-returning Node-API call
// that runs on the host's worker pool the way callJson does:
//
//   sqliteFloor(route, dbPath, notebookId, artifactId, bytes) -> Promise<Buffer>
//
// The route's writes and the read back are those of norva-notebook-file/bench/content_floor.hpp;
// the content read back is handed over as a new Buffer, as artifacts.bytes hands it.
#include <node_api.h>

#include <cstdint>
#include <string>
#include <vector>

#include "norva-notebook-file/bench/content_floor.hpp"

namespace {

using norva::bench::FloorWrite;

// Everything one call needs across threads. sqlite_floor fills it, execute sets either out or
// error, and complete reads the outcome and deletes it.
struct Job {
  napi_async_work work = nullptr;
  napi_deferred deferred = nullptr;
  // Strong reference to the input Buffer, whose memory write.data borrows.
  napi_ref bytes_ref = nullptr;
  FloorWrite write;
  std::vector<uint8_t>* out = nullptr;
  std::string error;
};

// Runs on a worker thread, where no JavaScript value may be made, so a failure travels as text in
// error.
void execute(napi_env, void* data) {
  auto* job = static_cast<Job*>(data);
  try {
    norva::bench::write_route(job->write);
    // Set only after both the write and the read back succeed, so a null out means failure.
    job->out = new std::vector<uint8_t>(norva::bench::read_back(job->write));
  } catch (const std::exception& e) {
    job->error = e.what();
  }
}

void complete(napi_env env, napi_status, void* data) {
  auto* job = static_cast<Job*>(data);
  napi_value value = nullptr;
  // Tests out rather than error, so an exception with an empty message still rejects.
  if (job->out == nullptr) {
    napi_value message = nullptr;
    napi_create_string_utf8(env, job->error.data(), job->error.size(), &message);
    napi_create_error(env, nullptr, message, &value);
    napi_reject_deferred(env, job->deferred, value);
  } else {
    std::vector<uint8_t>* out = job->out;
    // The Buffer wraps the vector's memory without a copy. The vector travels as the hint, and the
    // finalizer deletes it when the Buffer is collected, so it outlives the job.
    napi_create_external_buffer(
        env, out->size(), out->data(),
        [](napi_env, void*, void* hint) { delete static_cast<std::vector<uint8_t>*>(hint); }, out,
        &value);
    napi_resolve_deferred(env, job->deferred, value);
  }
  // The work is over by now, so the input Buffer may be collected again.
  napi_delete_reference(env, job->bytes_ref);
  napi_delete_async_work(env, job->work);
  delete job;
}

std::string string_arg(napi_env env, napi_value v) {
  size_t length = 0;
  napi_get_value_string_utf8(env, v, nullptr, 0, &length);
  // Sized without the terminator; the second read passes length + 1 and writes it onto the
  // string's closing NUL.
  std::string out(length, '\0');
  napi_get_value_string_utf8(env, v, out.data(), length + 1, &length);
  return out;
}

napi_value sqlite_floor(napi_env env, napi_callback_info info) {
  size_t argc = 5;
  napi_value argv[5];
  napi_get_cb_info(env, info, &argc, argv, nullptr, nullptr);
  auto* job = new Job();
  FloorWrite& write = job->write;
  // The texts are copied into the job because argument handles are valid only during this call.
  write.route = string_arg(env, argv[0]);
  write.path = string_arg(env, argv[1]);
  write.notebook_id = string_arg(env, argv[2]);
  write.artifact_id = string_arg(env, argv[3]);
  void* bytes = nullptr;
  napi_get_buffer_info(env, argv[4], &bytes, &write.size);
  write.data = static_cast<const uint8_t*>(bytes);
  // A count of 1 keeps the Buffer from being collected while the worker uses its bytes, even if
  // the caller drops it.
  napi_create_reference(env, argv[4], 1, &job->bytes_ref);
  napi_value promise = nullptr;
  napi_create_promise(env, &job->deferred, &promise);
  napi_value name = nullptr;
  napi_create_string_utf8(env, "sqliteFloor", NAPI_AUTO_LENGTH, &name);
  napi_create_async_work(env, nullptr, name, execute, complete, job, &job->work);
  napi_queue_async_work(env, job->work);
  return promise;
}

}  // namespace

NAPI_MODULE_INIT() {
  napi_value fn = nullptr;
  // No data pointer is bound: each call's state lives in its own Job, so overlapping calls share
  // none here.
  napi_create_function(env, "sqliteFloor", NAPI_AUTO_LENGTH, sqlite_floor, nullptr, &fn);
  napi_set_named_property(env, exports, "sqliteFloor", fn);
  return exports;
}
