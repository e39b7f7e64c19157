// The shell's entry: prepares the process, builds the application context on a thread with a
// large stack, starts the desktop layer and hands it the main thread for good.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "app_context.hpp"
#include "desktop/app.hpp"
#include "pages.hpp"
#include "provision.hpp"
#include "window.hpp"

namespace {

constexpr std::size_t context_stack_size = 8 * 1024 * 1024;

// Fixed per build of the shell: the launchctl program it runs, and for the end-to-end tests'
// copies a shorter readiness wait.
shell::ProvisionSeams provisioning() {
    shell::ProvisionSeams seams;
    seams.launchctl = POSMEL_LAUNCHCTL;
#ifdef POSMEL_AGENT_WAIT_SECONDS
    seams.wait.limit = std::chrono::seconds(POSMEL_AGENT_WAIT_SECONDS);
#endif
    return seams;
}

// A closed standard descriptor would be handed out by the next open, and a later write meant
// for standard error could land in a file the shell writes.
void prepare_process() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened != fd) std::abort();
    }
    std::signal(SIGPIPE, SIG_IGN);
#ifdef __APPLE__
    // There a thread's name is the thread's alone. On Linux the main thread's name is the
    // process's, the one that ps, top, pgrep and killall go by, so it keeps the program's name.
    pthread_setname_np("main");
#endif
}

struct ContextJob {
    std::unique_ptr<desktop::Assets> pages;
    desktop::Context context;
};

// macOS lets a thread name only itself; a thread that names itself first thing also does none
// of its work unnamed.
void name_this_thread(const char* name) {
#ifdef __APPLE__
    pthread_setname_np(name);
#else
    pthread_setname_np(pthread_self(), name);  // Linux takes at most 15 bytes
#endif
}

void* build_context_thread(void* data) {
    name_this_thread("gen-app-context");
    auto* job = static_cast<ContextJob*>(data);
    job->context = shell_config::build_app_context(std::move(job->pages));
    return nullptr;
}

desktop::Context build_context_on_large_stack(std::unique_ptr<desktop::Assets> pages) {
    ContextJob job{std::move(pages), {}};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, context_stack_size);
    pthread_t thread;
    const int err = pthread_create(&thread, &attr, build_context_thread, &job);
    pthread_attr_destroy(&attr);
    if (err != 0) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(err));
        std::abort();
    }
    pthread_join(thread, nullptr);
    return std::move(job.context);
}

[[noreturn]] void shell_main() {
    auto builder = desktop::Builder::with_defaults();
    builder.setup([](desktop::AppHandle& app) { return shell::setup_shell(app, provisioning()); });
    auto context = build_context_on_large_stack(std::make_unique<shell::EmbeddedPages>());
    auto app = std::move(builder).build(std::move(context));
    if (!app) {
        std::fprintf(stderr, "デスクトップシェルを起動できません: %s\n",
                     app.error().message.c_str());
        std::fflush(stderr);
        std::abort();
    }
    std::move(*app).run();
}

}  // namespace

int main() {
    prepare_process();
    shell_main();
}
