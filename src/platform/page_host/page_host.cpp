#include "platform/page_host/page_host.hpp"

#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include "base/files.hpp"
#include "base/json_parse.hpp"
#include "base/json_text.hpp"
#include "base/main_loop.hpp"
#include "base/task.hpp"
#include "base/utf8.hpp"
#include "platform/page_host/page_host_access.hpp"
#include "platform/page_host/page_host_admission.hpp"
#include "platform/page_host/page_host_assets.hpp"
#include "platform/page_host/page_host_calls.hpp"
#include "platform/page_host/page_host_doorway.hpp"
#include "platform/page_host/page_host_event_stream.hpp"
#include "platform/page_host/page_host_events.hpp"
#include "platform/page_host/page_host_memory.hpp"
#include "platform/page_host/page_host_request.hpp"
#include "platform/page_host/page_host_responses.hpp"
#include "platform/page_host/page_host_roles.hpp"
#include "platform/page_host/page_host_streams.hpp"

namespace gw {

namespace {

using nlohmann::json;

constexpr std::size_t kMaxBodyBytes = 1 << 20;
// Each connection's memory for its head, its read buffer and its answer's head: a head that
// does not fit is refused with 431 before anything of it is kept elsewhere.
constexpr std::size_t kConnectionMemory = 32 << 10;
// Every connection is served by one of these threads, however many there are.
constexpr unsigned kWorkerThreads = 4;
// The page's own connections (they carry a session's secret) may wait this long between
// requests; any other connection gets the host's idle time-out.
constexpr unsigned kSessionIdleSeconds = 300;
constexpr std::chrono::seconds kStreamKeepAlive{15};
// Connections that must have gone before their memory is given back: about 2 MiB.
constexpr std::size_t kLeastFreedConnections = 64;
// Bytes of a streamed text's answer produced at a time: small enough that the other connections
// of the same thread are served between two pieces.
constexpr std::size_t kTextAnswerBlock = 256 << 10;
// What a connection whose head the door found folded carries as its socket's context, from its
// start: only the address counts.
char folded_head_mark;

// A JSON body as a value (an empty body means `empty`), or what is wrong with it.
template <typename Json>
std::variant<Json, std::string> parse_body(std::string_view body, const Json& empty) {
    if (body.empty()) return empty;
    if (!is_valid_utf8(body)) return std::string("not valid UTF-8");
    if (auto error = json_bounds_error(body)) return *error;
    Json value = Json::parse(body, nullptr, false);
    if (value.is_discarded()) return std::string("not valid JSON");
    return value;
}

bool is_page_name(std::string_view page) {
    return page == "main" || page == "strip" || page == "desk";
}

// The request's headers as received; they stay in the connection's memory until it ends.
std::vector<HeaderField> header_fields(MHD_Connection* connection) {
    std::vector<HeaderField> fields;
    MHD_get_connection_values_n(
        connection, MHD_HEADER_KIND,
        [](void* cls, MHD_ValueKind, const char* key, std::size_t key_size, const char* value,
           std::size_t value_size) {
            static_cast<std::vector<HeaderField>*>(cls)->push_back(
                {std::string_view(key, key_size), std::string_view(value, value_size)});
            return MHD_YES;
        },
        &fields);
    return fields;
}

std::string_view query(MHD_Connection* connection, const char* name) {
    const char* value = MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, name);
    return value ? std::string_view(value) : std::string_view();
}

MHD_Result send_answer(MHD_Connection* connection, std::string_view answer) {
    return send(connection, MHD_HTTP_OK, kJsonType, answer);
}

// A listening socket on 127.0.0.1:`port` with the system's own backlog, or an error text.
std::variant<int, std::string> listen_on_loopback(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return os_error_text(errno);
    // Address reuse lets a restarted program take its fixed port back at once; port sharing
    // would let a second program split this one's connections, so it stays off.
    int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        return os_error_text(error);
    }
    return fd;
}

std::uint16_t bound_port(int fd) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

// A request answered once it has been read whole (a page, a command call or a page's event),
// from its head to its answer.
struct Exchange {
    // asset, invoke, emit or desk.
    Exchange(Route::Kind what, std::string named) : kind(what), name(std::move(named)) {}

    Route::Kind kind;
    std::string name;
    std::string body;
    // Set once the body has grown past the limit; the rest of it is read and dropped, and the
    // request is answered with 413.
    bool too_large = false;
    std::shared_ptr<Call> call;
    // The arguments of a streamed write, decoded as they arrive.
    std::shared_ptr<TextArgumentWriter> upload;
    // How a streamed read's text is answered.
    TextForm text_form = TextForm::json;
    // Set when the page may not do this (it does not hold the role the work needs): the call is
    // answered with it, its body dropped.
    std::optional<std::string> refusal;
};

}  // namespace

struct PageHost::Impl {
    explicit Impl(PageHostOptions given)
        : options(std::move(given)), pages(options.assets, options.content_security_policy) {}

    MHD_Result on_request(MHD_Connection* connection, std::string_view method,
                          std::string_view path, const char* upload, std::size_t* upload_size,
                          void** state);
    MHD_Result begin(MHD_Connection* connection, std::string_view method, std::string_view path,
                     void** state);
    MHD_Result exchange_token(MHD_Connection* connection);
    bool from_the_page(const std::optional<ParsedHead>& head) const;
    static bool folded_by_door(MHD_Connection* connection);
    void hand_on(int fd, const sockaddr* address, socklen_t length, std::string_view head);
    MHD_Result open_event_stream(MHD_Connection* connection, std::span<const HeaderField> headers);
    std::optional<std::string> refusal(const Exchange& exchange, std::string_view stream) const;
    Exchange* begin_body(Route route, std::span<const HeaderField> headers);
    void take_body(Exchange& exchange, std::string_view bytes);
    MHD_Result finish(MHD_Connection* connection, Exchange& exchange);
    MHD_Result invoke(MHD_Connection* connection, Exchange& exchange);
    void start_call(Exchange& exchange);
    void start_desk_action(Exchange& exchange);
    void spawn_answering(const std::string& name, const std::shared_ptr<Call>& call,
                         std::function<void()> work);
    static MHD_Result send_text_answer(MHD_Connection* connection,
                                       std::unique_ptr<TextAnswer> body);
    MHD_Result relay_event(MHD_Connection* connection, const Exchange& exchange);
    void dispatch(const std::string& name, json args, const std::shared_ptr<Call>& call);
    void keep_streams_alive();

    PageHostOptions options;
    PageAssets pages;
    std::optional<PageAccess> access;
    std::uint16_t port = 0;
    int listen_fd = -1;
    MHD_Daemon* daemon = nullptr;
    std::optional<Admission> admission;
    FoldedHeads folded_heads;
    CrowdMemory crowd_memory{kLeastFreedConnections};
    std::optional<Doorway> doorway;
    EventStreams streams;
    PageRoles roles;
    PendingCalls pending;
    Sleepers sleepers;
    // Calls from their start to their answer's sending.
    Tally open_calls;
    std::thread keep_alive;
    std::mutex stop_mutex;
    std::condition_variable stopping_cv;
    bool stopping = false;
};

MHD_Result PageHost::Impl::on_request(MHD_Connection* connection, std::string_view method,
                                      std::string_view path, const char* upload,
                                      std::size_t* upload_size, void** state) {
    if (*state == nullptr) return begin(connection, method, path, state);
    auto& exchange = *static_cast<Exchange*>(*state);
    if (*upload_size != 0) {
        take_body(exchange, std::string_view(upload, *upload_size));
        *upload_size = 0;
        return MHD_YES;
    }
    return finish(connection, exchange);
}

MHD_Result PageHost::Impl::begin(MHD_Connection* connection, std::string_view method,
                                 std::string_view path, void** state) {
    const std::vector<HeaderField> headers = header_fields(connection);
    Route route = route_request({method, path, headers, folded_by_door(connection)}, *access,
                                bool(options.desk));
    switch (route.kind) {
        case Route::Kind::header_too_large:
            return send(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, kPlainText,
                        "header too large\n");
        case Route::Kind::malformed_header:
            return send_and_close(connection, MHD_HTTP_BAD_REQUEST,
                                  "a header line is folded, or has white space in its name\n");
        case Route::Kind::ambiguous_body:
            return send_and_close(connection, MHD_HTTP_BAD_REQUEST,
                                  "where the body ends is given two ways\n");
        case Route::Kind::unknown_body_end:
            return send_and_close(connection, MHD_HTTP_BAD_REQUEST,
                                  "where the body ends is not given: chunked must come last\n");
        case Route::Kind::unknown_coding:
            return send_and_close(connection, MHD_HTTP_NOT_IMPLEMENTED,
                                  "no transfer coding but chunked is understood\n");
        case Route::Kind::forbidden:
            return send(connection, MHD_HTTP_FORBIDDEN, kPlainText, "forbidden\n");
        case Route::Kind::unauthorized:
            return send(connection, MHD_HTTP_UNAUTHORIZED, kPlainText,
                        "open the address the program printed\n");
        default:
            break;
    }
    if (is_bridge(route.kind)) {
        // The page's own connection: kept open between its requests, however many it makes.
        MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, kSessionIdleSeconds);
    }
    switch (route.kind) {
        case Route::Kind::token_exchange:
            return exchange_token(connection);
        case Route::Kind::event_stream:
            return open_event_stream(connection, headers);
        case Route::Kind::asset:
            // Answered once its request has been read whole, so that the connection stays open:
            // the server closes a connection answered sooner, the script still on its way in the
            // system's buffers, and a system short of memory for its connections drops it there.
            *state = new Exchange{route.kind, std::move(route.name)};
            return MHD_YES;
        case Route::Kind::invoke:
        case Route::Kind::emit:
        case Route::Kind::desk:
            *state = begin_body(std::move(route), headers);
            return MHD_YES;
        default:
            return send(connection, MHD_HTTP_NOT_FOUND, kPlainText, "not found\n");
    }
}

MHD_Result PageHost::Impl::exchange_token(MHD_Connection* connection) {
    const auto landing = access->spend_token(query(connection, "token"));
    if (!landing) return pages.serve_spent_address(connection);
    MHD_Response* response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    add_common_headers(response, {});
    MHD_add_response_header(response, "Location", landing->location().c_str());
    return queue(connection, MHD_HTTP_SEE_OTHER, response);
}

// A head the door lets through to the bridge: it shows a session's secret.
bool PageHost::Impl::from_the_page(const std::optional<ParsedHead>& head) const {
    return head && is_bridge(route_request(head->request(), *access, bool(options.desk)).kind);
}

// Whether the door found the connection's head folded; told once the server started it.
bool PageHost::Impl::folded_by_door(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info && info->socket_context == &folded_head_mark;
}

// A connection takes its place before the server has it, and is closed here when there is none:
// the server itself must never refuse one. The place is given back when the server closes the
// connection, at once when the server could not take it (and closed it), or once its socket is
// found gone when the server dropped it before starting it.
void PageHost::Impl::hand_on(int fd, const sockaddr* address, socklen_t length,
                             std::string_view head) {
    const std::optional<ParsedHead> parsed = parse_head(head);
    if (!admission->take(fd, from_the_page(parsed))) {
        ::close(fd);
        return;
    }
    folded_heads.note(fd, parsed && parsed->folded);
    if (MHD_add_connection(daemon, fd, address, length) != MHD_YES) admission->refused(fd);
}

// The stream's first frame names it, and tells its page its role.
MHD_Result PageHost::Impl::open_event_stream(MHD_Connection* connection,
                                             std::span<const HeaderField> headers) {
    const std::string_view page = query(connection, "page");
    if (!is_page_name(page)) {
        return send(connection, MHD_HTTP_BAD_REQUEST, kPlainText,
                    "page must be main, strip or desk\n");
    }
    const std::shared_ptr<EventStreams::Stream> stream = streams.open(std::string(page));
    const std::string id = random_secret().substr(0, 32);
    const auto tell = [stream, id](const json& role) {
        stream->push(event_frame(kStreamEvent, json_text(json{{"id", id}, {"role", role}})));
    };
    std::optional<StreamSeat> seat;
    if (page == "strip") {
        tell(nullptr);
    } else {
        const bool panel = page == "main";
        const std::string_view session = header_value(headers, PageAccess::kSessionHeader);
        seat = StreamSeat{.roles = &roles, .id = id, .peer = peer_socket(connection)};
        roles.join(
            id, panel ? PageRoles::Role::panel : PageRoles::Role::desk,
            access->is_own_view(session),
            [tell, panel](bool holds) { tell(holds ? (panel ? "panel" : "desk") : "standby"); },
            [peer = seat->peer] { return peer_is_open(peer); });
    }
    MHD_Response* response = event_stream_response(connection, stream, sleepers, std::move(seat));
    add_common_headers(response, "text/event-stream");
    return queue(connection, MHD_HTTP_OK, response);
}

// A long text goes as it stands, either way, when the page says so.
Exchange* PageHost::Impl::begin_body(Route route, std::span<const HeaderField> headers) {
    auto* exchange = new Exchange{route.kind, std::move(route.name)};
    exchange->refusal = refusal(*exchange, header_value(headers, kPageStreamHeader));
    if (exchange->kind == Route::Kind::invoke && !exchange->refusal) {
        const auto form = [&](std::string_view header) {
            return names_plain_text(header_value(headers, header)) ? TextForm::plain
                                                                   : TextForm::json;
        };
        exchange->text_form = names_first_type(header_value(headers, "Accept"), kGzipType)
                                  ? TextForm::gzip
                                  : form("Accept");
        exchange->upload =
            open_text_argument(options.streamed, exchange->name, form("Content-Type"));
    }
    return exchange;
}

// The panel's work, and the desk's, is done by the one page that holds its role.
std::optional<std::string> PageHost::Impl::refusal(const Exchange& exchange,
                                                   std::string_view stream) const {
    if (exchange.kind == Route::Kind::desk && !roles.holds(stream, PageRoles::Role::desk)) {
        return "Desk \"" + exchange.name + "\": the desk is open elsewhere";
    }
    if (exchange.kind == Route::Kind::invoke && options.panel_commands.contains(exchange.name) &&
        !roles.holds(stream, PageRoles::Role::panel)) {
        return command_text(exchange.name) + ": the panel is open elsewhere";
    }
    return std::nullopt;
}

void PageHost::Impl::take_body(Exchange& exchange, std::string_view bytes) {
    if (exchange.kind == Route::Kind::asset || exchange.too_large || exchange.refusal) return;
    if (exchange.upload) {
        if (!exchange.upload->take(bytes)) exchange.too_large = exchange.upload->too_large();
        return;
    }
    if (exchange.body.size() + bytes.size() > kMaxBodyBytes) {
        exchange.too_large = true;
        exchange.body = std::string();
        return;
    }
    exchange.body.append(bytes);
}

MHD_Result PageHost::Impl::finish(MHD_Connection* connection, Exchange& exchange) {
    if (exchange.too_large) {
        return send(connection, MHD_HTTP_CONTENT_TOO_LARGE, kPlainText, "body too large\n");
    }
    if (exchange.kind == Route::Kind::asset) return pages.serve(connection, exchange.name);
    if (exchange.kind == Route::Kind::emit) return relay_event(connection, exchange);
    return invoke(connection, exchange);
}

MHD_Result PageHost::Impl::invoke(MHD_Connection* connection, Exchange& exchange) {
    if (!exchange.call) {
        exchange.call = std::make_shared<Call>(connection, sleepers);
        open_calls.add();
        if (!pending.add(exchange.call)) {
            return send_answer(connection, err_answer("the program is shutting down"));
        }
        if (exchange.refusal)
            exchange.call->answer(err_answer(*exchange.refusal));
        else if (exchange.kind == Route::Kind::desk)
            start_desk_action(exchange);
        else
            start_call(exchange);
    }
    std::optional<CallAnswer> answer = exchange.call->answer_or_sleep();
    if (!answer) return MHD_YES;
    pending.remove(exchange.call);
    if (!answer->body) return send_answer(connection, answer->text);
    return send_text_answer(connection, std::move(answer->body));
}

void PageHost::Impl::start_call(Exchange& exchange) {
    const std::shared_ptr<Call>& call = exchange.call;
    if (exchange.upload) {
        spawn_answering(exchange.name, call, [upload = std::move(exchange.upload), call] {
            const std::optional<std::string> error = upload->finish();
            call->answer(error ? err_answer(*error) : ok_answer(nullptr));
        });
        return;
    }
    auto args = parse_body(exchange.body, json::object());
    exchange.body = std::string();
    if (auto* problem = std::get_if<std::string>(&args)) {
        return call->answer(
            err_answer(command_text(exchange.name) + ": the arguments are " + *problem));
    }
    if (!std::get<json>(args).is_object()) {
        return call->answer(
            err_answer(command_text(exchange.name) + ": the arguments must be a JSON object"));
    }
    const auto streamed_read = options.streamed.reads.find(exchange.name);
    if (streamed_read == options.streamed.reads.end()) {
        return dispatch(exchange.name, std::move(std::get<json>(args)), call);
    }
    spawn_answering(exchange.name, call,
                    [open = streamed_read->second, form = exchange.text_form, call] {
                        if (auto answer = TextAnswer::open(open(), form))
                            return call->answer(std::move(answer));
                        call->answer(ok_answer(""));
                    });
}

// Runs a desk action on the main thread, as a command would be; a refused action is answered
// with the reason.
void PageHost::Impl::start_desk_action(Exchange& exchange) {
    const std::shared_ptr<Call>& call = exchange.call;
    const std::string what = "Desk \"" + exchange.name + "\"";
    auto body = parse_body(exchange.body, json::object());
    exchange.body = std::string();
    if (auto* problem = std::get_if<std::string>(&body)) {
        return call->answer(err_answer(what + ": the body is " + *problem));
    }
    auto run = [this, action = exchange.name, what, body = std::move(std::get<json>(body)), call] {
        try {
            call->answer(ok_answer(options.desk(action, body)));
        } catch (const std::invalid_argument& refused) {
            call->answer(err_answer(what + ": " + refused.what()));
        } catch (const std::exception& failure) {
            call->answer(err_answer(what + " failed: " + failure.what()));
        }
    };
    if (MainLoop::instance().running()) {
        post_main(std::move(run));
    } else {
        run();
    }
}

// Runs a streamed command's work on a task of its own: reading or storing a large text must
// hold up neither the main thread nor the connections' threads.
void PageHost::Impl::spawn_answering(const std::string& name, const std::shared_ptr<Call>& call,
                                     std::function<void()> work) {
    const bool started = spawn(name, std::move(work), [name, call](const std::string& what) {
        call->answer(err_answer(command_text(name) + " failed: " + what));
    });
    if (!started) call->answer(err_answer(command_text(name) + " failed: no thread could start"));
}

MHD_Result PageHost::Impl::send_text_answer(MHD_Connection* connection,
                                            std::unique_ptr<TextAnswer> body) {
    const std::uint64_t size = body->size();
    const TextForm form = body->form();
    MHD_Response* response = MHD_create_response_from_callback(
        size == TextAnswer::kUnknownSize ? MHD_SIZE_UNKNOWN : size, kTextAnswerBlock,
        [](void* cls, std::uint64_t, char* buffer, std::size_t room) -> ssize_t {
            auto& answer = *static_cast<TextAnswer*>(cls);
            const std::size_t written = answer.read(buffer, room);
            if (written > 0) return static_cast<ssize_t>(written);
            return answer.complete() ? MHD_CONTENT_READER_END_OF_STREAM
                                     : MHD_CONTENT_READER_END_WITH_ERROR;
        },
        body.release(), [](void* cls) { delete static_cast<TextAnswer*>(cls); });
    add_common_headers(response, form == TextForm::gzip    ? kGzipType
                                 : form == TextForm::plain ? kPlainText
                                                           : kJsonType);
    return queue(connection, MHD_HTTP_OK, response);
}

// Runs the command on the main thread without holding up the connection's thread: its answer
// wakes the connection whenever it comes.
void PageHost::Impl::dispatch(const std::string& name, json args,
                              const std::shared_ptr<Call>& call) {
    auto run = [this, name, args = std::move(args), call] {
        auto reply = std::make_shared<HttpReply>(name, call);
        bool known = true;
        run_guarded(
            "invoke", [&] { known = options.handler(name, args, reply); },
            [&](const std::string& what) { reply->err(command_text(name) + " failed: " + what); });
        if (!known) reply->err(command_text(name) + " not found");
    };
    if (MainLoop::instance().running()) {
        post_main(std::move(run));
    } else {
        run();
    }
}

MHD_Result PageHost::Impl::relay_event(MHD_Connection* connection, const Exchange& exchange) {
    if (!is_valid_event_name(exchange.name) || exchange.name == kStreamEvent) {
        return send_answer(connection, err_answer("invalid event name"));
    }
    // Read in the page's own key order, and passed on compact, in that order.
    auto payload = parse_body(exchange.body, nlohmann::ordered_json(nullptr));
    if (auto* problem = std::get_if<std::string>(&payload)) {
        return send_answer(
            connection, err_answer("Event \"" + exchange.name + "\": the payload is " + *problem));
    }
    streams.publish(exchange.name, std::get<nlohmann::ordered_json>(payload).dump());
    return send_answer(connection, ok_answer(nullptr));
}

void PageHost::Impl::keep_streams_alive() {
    std::unique_lock lock(stop_mutex);
    while (!stopping_cv.wait_for(lock, kStreamKeepAlive, [this] { return stopping; })) {
        streams.keep_alive();
        roles.pass_on_from_gone();
    }
}

PageHost::PageHost(PageHostOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

PageHost::~PageHost() {
    stop();
}

std::optional<std::string> PageHost::start() {
    Impl& impl = *impl_;
    auto listening = listen_on_loopback(impl.options.port);
    if (auto* error = std::get_if<std::string>(&listening)) {
        return "cannot listen on 127.0.0.1:" + std::to_string(impl.options.port) + ": " + *error;
    }
    impl.listen_fd = std::get<int>(listening);
    impl.port = bound_port(impl.listen_fd);
    impl.access.emplace(impl.port, random_secret());

    const MHD_AccessHandlerCallback on_request =
        [](void* cls, MHD_Connection* connection, const char* path, const char* method, const char*,
           const char* upload, std::size_t* upload_size, void** state) {
            return static_cast<Impl*>(cls)->on_request(connection, method, path, upload,
                                                       upload_size, state);
        };
    const MHD_RequestCompletedCallback on_completed = [](void* cls, MHD_Connection*, void** state,
                                                         MHD_RequestTerminationCode) {
        auto* exchange = static_cast<Exchange*>(*state);
        if (!exchange) return;
        if (exchange->call) {
            exchange->call->ended();
            static_cast<Impl*>(cls)->open_calls.remove();
        }
        delete exchange;
        *state = nullptr;
    };
    using UnescapeCallback = std::size_t (*)(void*, MHD_Connection*, char*);
    const UnescapeCallback unescape = [](void*, MHD_Connection*, char* text) -> std::size_t {
        return decode_escapes_keeping_nul(text);
    };
    const MHD_NotifyConnectionCallback on_connection = [](void* cls, MHD_Connection* connection,
                                                          void** socket_context,
                                                          MHD_ConnectionNotificationCode code) {
        Impl& impl = *static_cast<Impl*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
            impl.admission->give_back();
            return impl.crowd_memory.closed();
        }
        impl.crowd_memory.opened();
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!info) return;
        impl.admission->started(info->connect_fd);
        if (impl.folded_heads.take(info->connect_fd)) *socket_context = &folded_head_mark;
        // A head and a body written apart would otherwise wait out the peer's delayed ACK.
        int yes = 1;
        ::setsockopt(info->connect_fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    };
    const ConnectionShares shares = share_connections(
        impl.options.connection_limit ? impl.options.connection_limit : connection_limit());
    impl.admission.emplace(shares.served);
    // Every connection reaches the server through the doorway, so it listens on nothing itself.
    impl.daemon = MHD_start_daemon(
        MHD_USE_EPOLL_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET, 0,
        nullptr, nullptr, on_request, &impl, MHD_OPTION_THREAD_POOL_SIZE,
        // The server's own limit, which it applies to each thread's share, is never met: the
        // host's admission keeps the whole within `served`.
        kWorkerThreads, MHD_OPTION_CONNECTION_LIMIT, 2 * shares.served * kWorkerThreads,
        MHD_OPTION_CONNECTION_TIMEOUT, impl.options.idle_timeout_seconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_NOTIFY_COMPLETED,
        on_completed, &impl, MHD_OPTION_NOTIFY_CONNECTION, on_connection, &impl,
        MHD_OPTION_UNESCAPE_CALLBACK, unescape, nullptr, MHD_OPTION_END);
    if (!impl.daemon) {
        ::close(impl.listen_fd);
        impl.listen_fd = -1;
        return "cannot serve on 127.0.0.1:" + std::to_string(impl.port);
    }
    impl.doorway.emplace(
        impl.listen_fd,
        Doorway::Limits{
            .most_waiting = shares.waiting,
            .head_time = std::chrono::seconds(impl.options.idle_timeout_seconds),
            .head_bytes = kConnectionMemory,
        },
        [&impl](int fd, const sockaddr* address, socklen_t length, std::string_view head) {
            impl.hand_on(fd, address, length, head);
        });
    if (auto error = impl.doorway->start()) {
        stop();
        return "cannot serve on 127.0.0.1:" + std::to_string(impl.port) + ": " + *error;
    }
    impl.keep_alive = std::thread([&impl] { impl.keep_streams_alive(); });
    return std::nullopt;
}

void PageHost::stop() {
    Impl& impl = *impl_;
    if (!impl.daemon) return;
    {
        std::lock_guard lock(impl.stop_mutex);
        impl.stopping = true;
    }
    impl.stopping_cv.notify_all();
    if (impl.keep_alive.joinable()) impl.keep_alive.join();
    impl.doorway.reset();
    impl.streams.close_all();
    impl.pending.fail_all();
    // Stopping the daemon with a connection still asleep would leak it, and one whose answer is
    // not yet sent would lose it.
    impl.sleepers.wait_none(std::chrono::seconds(2));
    impl.open_calls.wait_none(std::chrono::seconds(2));
    MHD_stop_daemon(impl.daemon);
    impl.daemon = nullptr;
    ::close(impl.listen_fd);
    impl.listen_fd = -1;
}

std::uint16_t PageHost::port() const {
    return impl_->port;
}

std::string PageHost::token() const {
    return impl_->access->token();
}

void PageHost::renew_token() {
    impl_->access->renew_token(random_secret());
}

std::string PageHost::address() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string PageHost::session_url() const {
    return address() + std::string(PageAccess::kSessionPath) + "?token=" + token();
}

std::string PageHost::own_view_address(std::string page) {
    return address() + std::string(PageAccess::kSessionPath) +
           "?token=" + impl_->access->add_view_token(std::move(page));
}

void PageHost::publish(std::string_view name, std::string_view payload_json) {
    if (impl_->options.desk_events.contains(name))
        return impl_->streams.publish_to("desk", name, payload_json);
    impl_->streams.publish(name, payload_json);
}

}  // namespace gw
