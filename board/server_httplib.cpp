#include <condition_variable>
#include <csignal>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>
#include <httplib.h>
#include <thread>

#include "board/BoardServer.h"

namespace ostra::board {

namespace {

// A request that stalls this long between reads is dropped.
constexpr time_t BOARD_READ_TIMEOUT_S = 5;
// A browser that takes no data this long is dropped.
constexpr time_t BOARD_WRITE_TIMEOUT_S = 5;
constexpr time_t BOARD_KEEP_ALIVE_S = 5;
// GET requests carry no body.
constexpr size_t BOARD_MAX_BODY = 1024;
// A stream with no news sends a ping this often, so that a browser gone away is noticed.
constexpr auto HEARTBEAT = std::chrono::seconds(15);
constexpr int HTTP_TOO_MANY = 429;
constexpr int HTTP_FIRST_ERROR = 400;
constexpr char HEARTBEAT_FRAME[] = "event: ping\ndata: {}\n\n";

// The server's threads with a bounded queue: the listener waits for room before it accepts again.
// (The library's own pool queues every accepted connection, each an open descriptor.)
class BoundedPool {
public:
    BoundedPool()
    {
        for (size_t i = 0; i < BOARD_SERVING_THREADS; ++i)
            m_threads.emplace_back([this] { Work(); });
    }
    ~BoundedPool() { Shutdown(); }
    void Enqueue(std::function<void()> fn)
    {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [this] { return m_jobs.size() < BOARD_WAITING_CONNECTIONS || m_closing; });
        m_jobs.push_back(std::move(fn));
        m_work.notify_one();
    }
    // Lets a waiting listener go, so that stopping never waits for a stalled browser's time-out.
    void Closing()
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
        m_room.notify_all();
    }
    // Serves what is queued, then joins.
    void Shutdown()
    {
        {
            std::lock_guard lock(m_mutex);
            m_closing = m_stopping = true;
            m_room.notify_all();
            m_work.notify_all();
        }
        m_threads.clear();
    }

private:
    void Work()
    {
        for (;;) {
            std::function<void()> fn;
            {
                std::unique_lock lock(m_mutex);
                m_work.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
                if (m_jobs.empty())
                    return;
                fn = std::move(m_jobs.front());
                m_jobs.pop_front();
                m_room.notify_one();
            }
            fn();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_work, m_room;
    std::deque<std::function<void()>> m_jobs;
    bool m_closing = false, m_stopping = false;
    std::vector<std::jthread> m_threads;  // last: joined before the rest goes
};

// What the library holds and deletes when it stops listening; the pool itself stays the server's.
class PoolHandle : public httplib::TaskQueue {
public:
    explicit PoolHandle(BoundedPool& pool) : m_pool(pool) {}
    void enqueue(std::function<void()> fn) override { m_pool.Enqueue(std::move(fn)); }
    void shutdown() override { m_pool.Shutdown(); }

private:
    BoundedPool& m_pool;
};

}  // namespace

struct CBoardServer::Impl {
    CBoardState& state;
    httplib::Server server;
    std::jthread listener;
    std::unique_ptr<BoundedPool> pool;
    int port = 0;

    explicit Impl(CBoardState& s) : state(s) {}

    void Answer(const httplib::Request& req, httplib::Response& res)
    {
        const BoardReply reply = AnswerBoardRequest(state, req.method, req.path, req.params);
        res.status = reply.status;
        if (!reply.stream) {
            res.set_content(reply.body, reply.contentType.c_str());
            return;
        }
        std::shared_ptr<CBoardWatcher> watcher = state.Watch();
        if (!watcher) {
            res.status = HTTP_TOO_MANY;
            res.set_content(R"({"error":"too many browsers watch the board"})", "application/json");
            return;
        }
        res.set_chunked_content_provider(
            reply.contentType,
            [watcher](size_t, httplib::DataSink& sink) {
                BoardEvent event;
                if (watcher->Next(event, HEARTBEAT)) {
                    const std::string frame = EventStreamFrame(event);
                    return sink.write(frame.data(), frame.size());
                }
                // Dropped for lagging behind, or the station is going away: the browser connects again.
                if (watcher->Ended())
                    return false;
                return sink.write(HEARTBEAT_FRAME, sizeof HEARTBEAT_FRAME - 1);
            },
            [this, watcher](bool) { state.Unwatch(watcher); });
    }

    void Configure()
    {
        pool = std::make_unique<BoundedPool>();
        server.new_task_queue = [this] { return new PoolHandle(*pool); };
        server.set_read_timeout(BOARD_READ_TIMEOUT_S);
        server.set_write_timeout(BOARD_WRITE_TIMEOUT_S);
        server.set_keep_alive_timeout(BOARD_KEEP_ALIVE_S);
        server.set_payload_max_length(BOARD_MAX_BODY);
        server.set_tcp_nodelay(true);
        server.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
        // Every method reaches the same answer, which allows GET alone.
        server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
            Answer(req, res);
            return httplib::Server::HandlerResponse::Handled;
        });
        server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
            if (res.status >= HTTP_FIRST_ERROR && res.body.empty())
                res.set_content(R"({"error":"bad request"})", "application/json");
        });
    }
};

CBoardServer::CBoardServer(CBoardState& state) : m_impl(std::make_unique<Impl>(state)) {}

CBoardServer::~CBoardServer() { Stop(); }

bool CBoardServer::Start(const BoardAddress& address, std::string& why)
{
#ifdef SIGPIPE
    // A browser that closes its connection must not end the station with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    m_impl->Configure();
    const int port = address.port == 0 ? m_impl->server.bind_to_any_port(address.host)
                                       : (m_impl->server.bind_to_port(address.host, address.port) ? address.port : -1);
    if (port <= 0) {
        why = "cannot listen on " + address.host + " port " + std::to_string(address.port);
        return false;
    }
    m_impl->port = port;
    m_impl->listener = std::jthread([this] { m_impl->server.listen_after_bind(); });
    return true;
}

int CBoardServer::Port() const { return m_impl->port; }

void CBoardServer::Stop()
{
    m_impl->state.Close();
    if (m_impl->listener.joinable()) {
        if (m_impl->pool)
            m_impl->pool->Closing();
        m_impl->server.stop();
        m_impl->listener.join();
    }
}

}  // namespace ostra::board
