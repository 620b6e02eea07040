#include "norva-inference/testing/model_requests.hpp"

#include "norva-crypto/src/encoding.hpp"
#include "norva-json/src/readers.hpp"
#include "norva-json/src/writer.hpp"

namespace norva::inference::testing {

namespace {

std::string string_at(const json::Value* v, std::string_view key) {
  const json::Value* member = v != nullptr ? v->find(key) : nullptr;
  const json::String* s = member != nullptr ? member->as_string() : nullptr;
  return s != nullptr ? std::string(s->view()) : std::string();
}

const json::Value* path(const json::Value& body, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &body;
  for (std::string_view key : keys) {
    at = at->is_object() ? at->find(key) : nullptr;
    if (at == nullptr) return nullptr;
  }
  return at;
}

void read_block(const json::Value& block, ModelRequest& out) {
  const std::string type = string_at(&block, "type");
  if (type == "text") {
    if (!out.text.empty()) out.text += '\n';
    out.text += string_at(&block, "text");
    return;
  }
  if (type == "image_url") {  // OpenAI-compatible: a data URL
    const std::string url = string_at(block.find("image_url"), "url");
    const size_t comma = url.find(',');
    const size_t semi = url.find(';');
    if (url.starts_with("data:") && comma != std::string::npos && semi != std::string::npos) {
      const std::vector<uint8_t> bytes = crypto::base64_decode(url.substr(comma + 1));
      out.attachments.push_back({url.substr(5, semi - 5), std::string(bytes.begin(), bytes.end())});
    }
    return;
  }
  const json::Value* source = block.find("source");
  if (source != nullptr && (type == "image" || type == "document")) {
    const std::vector<uint8_t> bytes = crypto::base64_decode(string_at(source, "data"));
    out.attachments.push_back(
        {string_at(source, "media_type"), std::string(bytes.begin(), bytes.end())});
  }
}

}  // namespace

ModelRequest read_model_request(const RecordedRequest& request) {
  ModelRequest out;
  out.body = json::parse(request.body);
  out.model = string_at(&out.body, "model");
  for (std::string_view key : {"max_tokens", "max_completion_tokens"}) {
    if (const json::Value* v = out.body.find(key); v != nullptr && v->as_i64()) {
      out.max_tokens = *v->as_i64();
    }
  }
  if (const json::Value* messages = out.body.find("messages");
      messages != nullptr && messages->as_array() != nullptr) {
    for (const json::Value& message : *messages->as_array()) {
      const json::Value* content = message.find("content");
      if (content == nullptr) continue;
      if (const json::String* s = content->as_string()) {
        if (!out.text.empty()) out.text += '\n';
        out.text += s->view();
      } else if (content->as_array() != nullptr) {
        for (const json::Value& block : *content->as_array()) read_block(block, out);
      }
    }
  }
  const json::Value* schema = path(out.body, {"output_config", "format", "schema"});
  if (schema == nullptr) schema = path(out.body, {"response_format", "json_schema", "schema"});
  const json::Value* properties = schema != nullptr ? schema->find("properties") : nullptr;
  auto has = [&](std::string_view key) { return properties != nullptr && properties->find(key); };
  if (has("kind") && has("text")) {
    out.kind = ModelRequestKind::Ladder;
  } else if (has("document_type")) {
    out.kind = ModelRequestKind::Classification;
  } else if (has("segments") || has("pages")) {
    out.kind = ModelRequestKind::Chunk;
  } else if (schema == nullptr && !out.attachments.empty()) {
    out.kind = ModelRequestKind::Ocr;
  }
  return out;
}

FakeReply model_text_reply(std::string_view text, std::string_view stop_reason,
                           std::string_view model) {
  json::Value block = json::Value::object();
  block["type"] = "text";
  block["text"] = text;
  json::Value body = json::Value::object();
  body["id"] = "msg_fake";
  body["type"] = "message";
  body["role"] = "assistant";
  body["model"] = model;
  body["content"] = json::Value(std::vector<json::Value>{std::move(block)});
  body["stop_reason"] = stop_reason;
  json::Value usage = json::Value::object();
  usage["input_tokens"] = 10;
  usage["output_tokens"] = 5;
  body["usage"] = std::move(usage);
  return json_reply(200, json::to_string(body));
}

FakeResponder picking_responder(PickingResponder picker) {
  return [picker = std::move(picker)](const RecordedRequest& recorded) {
    FakeReply reply = text_reply(500, "no reply for this request");
    try {
      const ModelRequest request = read_model_request(recorded);
      const std::function<FakeReply(const ModelRequest&)>* pick = nullptr;
      switch (request.kind) {
        case ModelRequestKind::Chunk: pick = &picker.chunk; break;
        case ModelRequestKind::Classification: pick = &picker.classification; break;
        case ModelRequestKind::Ladder: pick = &picker.ladder; break;
        case ModelRequestKind::Ocr: pick = &picker.ocr; break;
        case ModelRequestKind::Other: break;
      }
      if (pick != nullptr && *pick) reply = (*pick)(request);
    } catch (const std::exception&) {
    }
    reply.headers_delay += picker.delay;
    return reply;
  };
}

}  // namespace norva::inference::testing
