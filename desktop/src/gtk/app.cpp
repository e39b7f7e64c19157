#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "app_state.hpp"
#include "guard.hpp"
#include "random.hpp"

namespace desktop {
namespace {

bool on_main_thread() {
#ifdef __APPLE__
    return pthread_main_np() != 0;
#else
    return ::syscall(SYS_gettid) == ::getpid();
#endif
}

std::expected<void, Error> run_setup(SetupHook& setup, AppHandle& handle) {
    // A hook that throws has failed as surely as one that returns an error, and the exception
    // must not unwind through the toolkit.
    try {
        return setup(handle);
    } catch (const std::exception& e) {
        return std::unexpected(Error{e.what()});
    } catch (...) {
        return std::unexpected(Error{"unknown exception"});
    }
}

void activate_cb(GApplication*, gpointer data) {
    auto& state = *static_cast<detail::AppState*>(data);
    // Activation can come again (a second launch handed over); setup belongs to the first.
    if (state.ready) return;
    state.ready = true;
    AppHandle handle(state);
    if (state.context.assets) {
        detail::guarded("the page table", [&] { state.context.assets->on_app_ready(handle); });
    }
    if (!state.setup) return;
    auto setup = std::move(state.setup);
    state.setup = nullptr;
    if (auto result = run_setup(setup, handle); !result) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                     result.error().message.c_str());
        std::fflush(stderr);
        std::abort();
    }
}

}  // namespace

Builder Builder::with_defaults() {
    Builder builder;
    builder.bridge_key_ = random_hex(16);
    return builder;
}

Builder& Builder::setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
}

std::expected<App, Error> Builder::build(Context context) && {
    if (!on_main_thread()) {
        std::fprintf(stderr, "the event loop must be created on the main thread\n");
        std::abort();
    }
    g_set_prgname(std::string(context.package_info.package_name).c_str());
    g_set_application_name(context.package_info.name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        return std::unexpected(
            Error{std::string("cannot open display: ") + (display != nullptr ? display : "")});
    }

    auto state = std::make_unique<detail::AppState>();
    state->context = std::move(context);
    state->setup = std::move(setup_);
    state->local_key = std::move(bridge_key_);
    state->remote_key = random_hex(16);

    const std::string& id = state->context.config.identifier;
    const char* app_id = g_application_id_is_valid(id.c_str()) ? id.c_str() : nullptr;
    // Not unique: a second start must run its own setup rather than hand over to the first.
    state->application.reset(gtk_application_new(app_id, G_APPLICATION_NON_UNIQUE));
    g_signal_connect(state->application.get(), "activate", G_CALLBACK(activate_cb), state.get());

    detail::register_core_commands(*state);
    GError* raw_error = nullptr;
    if (!g_application_register(G_APPLICATION(state->application.get()), nullptr, &raw_error)) {
        gtk::ErrorPtr error(raw_error);
        return std::unexpected(Error{std::string("cannot register the application: ") +
                                     (error ? error->message : "unknown error")});
    }
    detail::install_default_menu(*state);

    state->web_context.reset(webkit_web_context_new());
    detail::apply_proxy_settings(state->web_context.get());
    detail::register_app_scheme(*state);
    return App(std::move(state));
}

App::App(std::unique_ptr<detail::AppState> state) : state_(std::move(state)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

void App::run() && {
    const int status = g_application_run(G_APPLICATION(state_->application.get()), 0, nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    // The application lives as long as the process; nothing of it is torn down on the way out.
    (void)state_.release();
    std::exit(status);
}

}  // namespace desktop
