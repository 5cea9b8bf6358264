/*
 * Answers every plain HTTP route. Handle parses the target, routes it, refuses a method the route
 * does not take with 405 and an Allow header, then hands the request to one handler per route.
 * Handlers that need the engine open a fresh one through options_.create on each call, so requests
 * share no engine object, and an engine that cannot be opened is answered 503. Unknown controllers
 * and items become 404 with their names, and the PUT and execute bodies are checked before the
 * engine is opened. Other failures take their status from StatusOfFailure.
 */
#include "remote/server/api_service.h"

#include <filesystem>
#include <utility>

#include "remote/server/metrics.h"
#include "remote/server/static_files.h"
#include "remote/wire/value_json.h"

namespace tavrix::remote {
namespace {

// The status comes from the code: DISP_E_TYPEMISMATCH gives 400, and a code outside
// StatusOfFailure's lists gives 500.
ApiResponse Failure(HRESULT hr, std::string_view message = {}) {
  return ErrorResponse(StatusOfFailure(hr), hr, message);
}

ApiResponse BadRequest(std::string_view why) { return ErrorResponse(400, E_INVALIDARG, why); }

ApiResponse NotFound(std::string_view what) {
  return ErrorResponse(404, TVX_E_FILE_NOT_FOUND, what);
}

// The engine object and the controller a path names, or the answer that
// says why there is none.
struct ControllerLookup {
  Ref<ITavrixEngine> engine;
  Ref<ITavrixController> controller;
  std::optional<ApiResponse> failure;
};

// A failed engine open is 503 whatever its code, an unknown name is 404, and any other lookup
// failure is mapped by StatusOfFailure. The refs may be empty once failure is set, so callers test
// failure first.
ControllerLookup LookUpController(const ClassFactory& create, const std::string& name) {
  ControllerLookup l;
  if (const HRESULT hr = OpenEngine(create, &l.engine); hr.failed()) {
    l.failure = ErrorResponse(503, hr, "the engine is not available");
    return l;
  }
  const HRESULT hr = FindController(*l.engine, name, &l.controller);
  if (hr == TVX_E_FILE_NOT_FOUND) {
    l.failure = NotFound("no controller named \"" + name + "\"");
  } else if (hr.failed()) {
    l.failure = Failure(hr);
  }
  return l;
}

// Returns a view into *text, so the caller's string must stay alive until that view has been used.
std::string_view ItemNotFound(const RouteMatch& m, std::string* text) {
  *text = "controller \"" + m.controller + "\" has no item named \"" + m.item + "\"";
  return *text;
}

}  // namespace

// started_ is the zero point for the uptime that Status reports.
ApiService::ApiService(ApiServiceOptions options)
    : options_(std::move(options)), started_(std::chrono::steady_clock::now()) {}

ApiResponse ApiService::Handle(const ApiRequest& request) const {
  RequestTarget target;
  std::string why;
  // A target that cannot be parsed is answered 400 before any routing.
  if (ParseRequestTarget(request.target, &target, &why).failed()) return BadRequest(why);
  return Handle(request, MatchRoute(target));
}

ApiResponse ApiService::Handle(const ApiRequest& request, const RouteMatch& match) const {
  if (match.route == ApiRoute::kNotFound) return NotFound("no such path: " + request.target);
  // HEAD is answered as GET; the connection sends the head alone.
  const std::string method = request.method == "HEAD" ? std::string("GET") : request.method;
  // The 405 names the route's allow list in both the message and the Allow header. For example,
  // DELETE on an item path reports "allowed: GET, PUT".
  if (!MethodAllowed(match, method)) {
    ApiResponse r = ErrorResponse(405, E_INVALIDARG,
                                  request.method + " is not allowed here; allowed: " +
                                      std::string(match.allow));
    r.allow = std::string(match.allow);
    return r;
  }
  switch (match.route) {
    case ApiRoute::kStatus: return Status();
    case ApiRoute::kControllers:
    case ApiRoute::kController: return Controllers(match);
    case ApiRoute::kItems: return Items(match);
    case ApiRoute::kItem:
      // A GET of one item shares Items, which branches on kItem itself.
      return method == "PUT" ? PutItem(match, request.body) : Items(match);
    case ApiRoute::kEngineExecute:
    case ApiRoute::kControllerExecute: return Execute(match, request.body);
    case ApiRoute::kHistory: return History(request.target);
    case ApiRoute::kMetrics: return Metrics();
    case ApiRoute::kWebFile: return File(options_.webRoot, match);
    case ApiRoute::kDygraphsFile: return File(options_.dygraphsRoot, match);
    case ApiRoute::kEvents:
    case ApiRoute::kWebSocket:
      // Served by their connections; reaching here is a plain GET of /ws.
      return BadRequest("this path needs its own connection (a WebSocket upgrade or an event "
                        "stream)");
    case ApiRoute::kNotFound: break;
  }
  // Reached only if a route has no case. kNotFound already returned at the top.
  return NotFound("no such path: " + request.target);
}

ApiResponse ApiService::Status() const {
  Ref<ITavrixEngine> engine;
  int32_t controllers = 0;
  HRESULT hr = OpenEngine(options_.create, &engine);
  // The count is read only if the engine opened. Either failure gives 503, so this route also
  // reports whether the engine is available.
  if (hr.succeeded()) hr = engine->get_Count(&controllers);
  if (hr.failed()) return ErrorResponse(503, hr, "the engine is not available");
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - started_);
  // Without a connections callback, the count is reported as 0.
  return JsonResponse(200, {{"version", TAVRIX_VERSION},
                            {"controllers", controllers},
                            {"uptimeSeconds", uptime.count()},
                            {"connections", options_.connections ? options_.connections() : 0}});
}

ApiResponse ApiService::Controllers(const RouteMatch& match) const {
  // A single controller: its lookup supplies the 404 or 503 answer.
  if (match.route == ApiRoute::kController) {
    ControllerLookup l = LookUpController(options_.create, match.controller);
    if (l.failure) return *l.failure;
    ControllerInfo info;
    if (const HRESULT hr = ReadControllerInfo(*l.controller, &info); hr.failed()) {
      return Failure(hr);
    }
    return JsonResponse(200, ControllerJson(info));
  }
  Ref<ITavrixEngine> engine;
  if (const HRESULT hr = OpenEngine(options_.create, &engine); hr.failed()) {
    return ErrorResponse(503, hr, "the engine is not available");
  }
  std::vector<Ref<ITavrixController>> controllers;
  if (const HRESULT hr = ListControllers(*engine, &controllers); hr.failed()) return Failure(hr);
  nlohmann::json list = nlohmann::json::array();
  // One controller whose info cannot be read fails the whole list, whereas Metrics skips such a
  // controller.
  for (const Ref<ITavrixController>& c : controllers) {
    ControllerInfo info;
    if (const HRESULT hr = ReadControllerInfo(*c, &info); hr.failed()) return Failure(hr);
    list.push_back(ControllerJson(info));
  }
  return JsonResponse(200, list);
}

ApiResponse ApiService::Items(const RouteMatch& match) const {
  ControllerLookup l = LookUpController(options_.create, match.controller);
  if (l.failure) return *l.failure;
  if (match.route == ApiRoute::kItem) {
    Ref<ITavrixItem> item;
    HRESULT hr = FindItem(*l.controller, match.item, &item);
    std::string text;
    // Tested before the generic failure check, so a missing item is 404 naming both the controller
    // and the item.
    if (hr == TVX_E_FILE_NOT_FOUND) return NotFound(ItemNotFound(match, &text));
    nlohmann::json j;
    // The item is read only when it was found. A failed read is then mapped by StatusOfFailure.
    if (hr.succeeded()) hr = ItemJson(*item, &j);
    if (hr.failed()) return Failure(hr);
    return JsonResponse(200, j);
  }
  std::vector<Ref<ITavrixItem>> items;
  if (const HRESULT hr = ListItems(*l.controller, &items); hr.failed()) return Failure(hr);
  nlohmann::json list = nlohmann::json::array();
  for (const Ref<ITavrixItem>& item : items) {
    nlohmann::json j;
    if (const HRESULT hr = ItemJson(*item, &j); hr.failed()) return Failure(hr);
    list.push_back(std::move(j));
  }
  return JsonResponse(200, list);
}

ApiResponse ApiService::PutItem(const RouteMatch& match, const std::string& body) const {
  nlohmann::json request;
  std::string why;
  // The body and its value are checked before the engine is opened, so a malformed request is 400
  // even while the engine is down.
  if (ParseJsonBody(body, {"value"}, &request, &why).failed()) return BadRequest(why);
  if (!request.contains("value")) return BadRequest("the request body needs \"value\"");
  Variant value;
  if (const HRESULT hr = ValueFromJson(request["value"], &value, &why); hr.failed()) {
    return ErrorResponse(400, hr, "\"value\": " + why);
  }
  ControllerLookup l = LookUpController(options_.create, match.controller);
  if (l.failure) return *l.failure;
  Ref<ITavrixItem> item;
  HRESULT hr = FindItem(*l.controller, match.item, &item);
  std::string text;
  if (hr == TVX_E_FILE_NOT_FOUND) return NotFound(ItemNotFound(match, &text));
  if (hr.succeeded()) hr = item->put_Value(value);
  if (hr.failed()) return Failure(hr);
  // On success the result is ErrorJson of the put's own code, which may be a success code other
  // than S_OK.
  return JsonResponse(200, {{"result", ErrorJson(hr)}});
}

ApiResponse ApiService::Execute(const RouteMatch& match, const std::string& body) const {
  const bool onController = match.route == ApiRoute::kControllerExecute;
  nlohmann::json request;
  std::string why;
  // The engine-wide command takes no parameter, so a "parameter" member there is refused as an
  // unknown member with 400.
  const HRESULT parsed = onController
                             ? ParseJsonBody(body, {"command", "parameter"}, &request, &why)
                             : ParseJsonBody(body, {"command"}, &request, &why);
  if (parsed.failed()) return BadRequest(why);
  if (!request.contains("command") || !request["command"].is_string()) {
    return BadRequest("the request body needs \"command\" as a text");
  }
  const std::string command = request["command"].get<std::string>();
  // Without a "parameter" member, the controller receives Variant::Missing.
  Variant parameter = Variant::Missing();
  if (request.contains("parameter")) {
    if (const HRESULT hr = ValueFromJson(request["parameter"], &parameter, &why); hr.failed()) {
      return ErrorResponse(400, hr, "\"parameter\": " + why);
    }
  }
  Variant result;
  HRESULT hr = S_OK;
  if (onController) {
    ControllerLookup l = LookUpController(options_.create, match.controller);
    if (l.failure) return *l.failure;
    hr = l.controller->Execute(command, parameter, &result);
  } else {
    Ref<ITavrixEngine> engine;
    hr = OpenEngine(options_.create, &engine);
    if (hr.failed()) return ErrorResponse(503, hr, "the engine is not available");
    hr = engine->Execute(command, &result);
  }
  // The message carries the command and the code's description, and the status comes from
  // StatusOfFailure.
  if (hr.failed()) return Failure(hr, "\"" + command + "\" failed: " + ResultDescription(hr));
  nlohmann::json j;
  // A result with no JSON form fails only after the command has already run.
  if (const HRESULT encoded = ValueToJson(result, &j); encoded.failed()) {
    return Failure(encoded, "the result of \"" + command + "\" has no JSON form");
  }
  return JsonResponse(200, {{"result", std::move(j)}});
}

ApiResponse ApiService::History(const std::string& target) const {
  RequestTarget parsed;
  std::string why;
  // The raw target is parsed again here for its query, because the route match does not keep it.
  if (ParseRequestTarget(target, &parsed, &why).failed()) return BadRequest(why);
  HistoryRequest request;
  if (ParseHistoryRequest(parsed.query, &request, &why).failed()) return BadRequest(why);
  // Tested after the query, so a bad query is 400 even when there is no history database.
  if (!options_.historyTable) return NotFound("there is no history database");
  HistoryTable table;
  if (const HRESULT hr = options_.historyTable(&table, &why); hr.failed()) {
    // The table source's not-found becomes 404 with its own reason. Other failures are mapped with
    // that reason.
    return hr == TVX_E_FILE_NOT_FOUND ? NotFound(why) : Failure(hr, why);
  }
  nlohmann::json rows;
  // The request was read already: what fails now is the server's database.
  if (const HRESULT hr = QueryHistory(table, request, &rows, &why); hr.failed()) {
    return ErrorResponse(500, hr, why);
  }
  return JsonResponse(200, rows);
}

ApiResponse ApiService::Metrics() const {
  MetricsSnapshot s;
  Ref<ITavrixEngine> engine;
  std::vector<Ref<ITavrixController>> controllers;
  HRESULT hr = OpenEngine(options_.create, &engine);
  if (hr.succeeded()) hr = ListControllers(*engine, &controllers);
  if (hr.failed()) return ErrorResponse(503, hr, "the engine is not available");
  for (const Ref<ITavrixController>& c : controllers) {
    ControllerInfo info;
    // A controller whose info cannot be read is left out rather than failing the whole scrape.
    if (ReadControllerInfo(*c, &info).succeeded()) s.controllers.push_back(std::move(info));
  }
  // Each callback is optional, and an unset one leaves the snapshot's default for that figure.
  if (options_.historyRows) s.historyRows = options_.historyRows();
  if (options_.connections) s.connections = options_.connections();
  if (options_.eventsDropped) s.eventsDropped = options_.eventsDropped();
  ApiResponse r;
  // The answer is Prometheus text with its own content type, not JSON.
  r.contentType = std::string(kPrometheusContentType);
  r.body = PrometheusText(s);
  return r;
}

ApiResponse ApiService::File(const std::string& root, const RouteMatch& match) const {
  std::filesystem::path file;
  const HRESULT hr = ResolveStaticFile(root, match.file, &file);
  // The resolver's E_INVALIDARG means the path would leave root, which is 400. Any other resolve
  // failure is 404.
  if (hr == E_INVALIDARG) return BadRequest("a path may not leave the web root");
  if (hr.failed()) return NotFound("no such file");
  ApiResponse r;
  if (const HRESULT read = ReadStaticFile(file, &r.body); read.failed()) {
    // Only a not-found read is 404. Other read failures go through StatusOfFailure.
    return read == TVX_E_FILE_NOT_FOUND ? NotFound("no such file") : Failure(read);
  }
  r.contentType = std::string(ContentTypeOf(file));
  return r;
}

}  // namespace tavrix::remote
