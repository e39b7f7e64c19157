#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "desktop/context.hpp"
#include "desktop/error.hpp"

namespace desktop {

/// This desktop layer's own version, as pages read it; it moves with the layer, not the app.
inline constexpr std::string_view layer_version = "1.0.0";

class AppHandle;
using SetupHook = std::function<std::expected<void, Error>(AppHandle&)>;

namespace detail {
struct AppState;  // the backend's; public headers stay free of toolkit types
}

/// The running application, as the setup hook and window builders see it.
class AppHandle {
  public:
    explicit AppHandle(detail::AppState& state) : state_(&state) {}
    detail::AppState& state() const { return *state_; }

  private:
    detail::AppState* state_;
};

/// A built application; `run` gives it the calling (main) thread for good.
class App {
  public:
    explicit App(std::unique_ptr<detail::AppState> state);
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    /// Runs the event loop; when it ends the process exits with the loop's status.
    [[noreturn]] void run() &&;

  private:
    std::unique_ptr<detail::AppState> state_;
};

/// Starts from the layer's defaults: a per-process bridge key from the system's random source,
/// the page-bridge script and the default application menu.
class Builder {
  public:
    static Builder with_defaults();

    Builder& setup(SetupHook hook);
    /// Builds the application on the main thread; an error when it cannot (no display, say).
    std::expected<App, Error> build(Context context) &&;

  private:
    Builder() = default;
    std::string bridge_key_;
    SetupHook setup_;
};

/// Where a window's web view goes: an external address, or a page of the application.
class WebviewUrl {
  public:
    static WebviewUrl external(std::string url) { return WebviewUrl(true, std::move(url)); }
    static WebviewUrl app(std::string path) { return WebviewUrl(false, std::move(path)); }
    bool is_external() const { return external_; }
    const std::string& text() const { return text_; }

  private:
    WebviewUrl(bool external, std::string text) : external_(external), text_(std::move(text)) {}
    bool external_;
    std::string text_;
};

/// What building a window yields; the window belongs to the application, so dropping this
/// leaves it open.
struct Window {};

/// Builds a window holding one web view. Sizes are logical units of the content area.
class WebviewWindowBuilder {
  public:
    WebviewWindowBuilder(AppHandle app, std::string label, WebviewUrl url);

    WebviewWindowBuilder& title(std::string title);
    WebviewWindowBuilder& inner_size(double width, double height);
    WebviewWindowBuilder& min_inner_size(double width, double height);
    WebviewWindowBuilder& resizable(bool resizable);
    /// Builds and shows the window.
    std::expected<Window, Error> build();

    struct Attributes {
        std::string label;
        WebviewUrl url;
        std::string title;
        double width = 800, height = 600;
        std::optional<std::pair<double, double>> min_size;
        bool resizable = true;
    };

  private:
    AppHandle app_;
    Attributes attrs_;
};

}  // namespace desktop
