/*
 * Assembles the fixed configuration the application starts from and checks its parsed texts before
 * handing it out. build_config fills one AppConfig from top to bottom: product texts, a window
 * icon drawn in memory, the main window, the content security policy, the permission grant and the
 * page files. The window and the grant are copied into the result, so the checks at the end can
 * still read the local originals. A failed check returns an error in place of the configuration.
 */
#include "app/config.hpp"

#include <cmath>

#include "zelvora_lab/version.hpp"

namespace zelvora_lab::app {

namespace {

// The product icon: a golden spiral of dots on a dark disc, drawn once at start.
std::vector<std::uint8_t> make_window_icon(int n) {
    // Four bytes per pixel, red, green, blue, alpha, all zero at first: a side of 32 gives 4096
    // bytes. Pixels skipped below stay fully transparent.
    std::vector<std::uint8_t> px(static_cast<std::size_t>(n * n * 4), 0);
    // The centre lies between pixels when n is even: for n = 32 it is 15.5.
    const double c = (n - 1) / 2.0;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            double dx = x - c, dy = y - c;
            double r = std::sqrt(dx * dx + dy * dy);
            std::uint8_t* p = &px[static_cast<std::size_t>((y * n + x) * 4)];
            // Outside the disc. For n = 32 the limit is 16, and a corner pixel lies about 21.9
            // from the centre.
            if (r > c + 0.5)
                continue;
            double a = std::atan2(dy, dx);
            // distance to the spiral r = 1.6 * exp(0.3063 * theta) (golden growth)
            double best = 1e9;
            // atan2 gives one angle per pixel, but the spiral crosses that direction once in every
            // turn, so several turns are tried and the nearest kept. At angle 0 the radii are
            // about 0.23, 1.6, 11, 75 and 515, a factor of about 6.85 per turn.
            for (int turn = -1; turn < 4; ++turn) {
                double th = a + 2 * M_PI * turn;
                double rs = 1.6 * std::exp(0.3063 * th);
                best = std::min(best, std::fabs(r - rs));
            }
            // Falls in a straight line from 1 on the spiral to 0 at 2.2 pixels away; at 1.1 pixels
            // it is 0.5.
            double glow = std::max(0.0, 1.0 - best / 2.2);
            // Fades the rim over one pixel: alpha is 0 at r = c + 0.5 and full from r = c - 0.5
            // inwards.
            double edge = std::min(1.0, c + 0.5 - r);
            // Full glow gives 238, 136, 240 and no glow gives 18, 16, 40, so the sums stay within
            // a byte.
            p[0] = static_cast<std::uint8_t>(18 + 220 * glow);
            p[1] = static_cast<std::uint8_t>(16 + 120 * glow);
            p[2] = static_cast<std::uint8_t>(40 + 200 * glow);
            p[3] = static_cast<std::uint8_t>(255 * std::clamp(edge, 0.0, 1.0));
        }
    }
    return px;
}

} // namespace

Result<AppConfig> build_config() {
    AppConfig cfg;
    cfg.product_name = "Zelvora Lab";
    cfg.identifier = "com.zelvora.lab";
    cfg.version = k_version;
    cfg.package_name = "zelvora-lab";
    cfg.description = "Zelvora Lab — audio-reactive fractal art";
    cfg.package_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                         "icons/icon.icns", "icons/icon.ico"};
    // The side comes from the same configuration that stores the pixels, so the size and the
    // buffer length agree.
    cfg.window_icon_rgba = make_window_icon(cfg.window_icon_size);

    shell::WindowDef main;
    main.label = "main";
    main.url = "about:blank";
    main.title = "Zelvora Lab";
    main.width = 1400;
    main.height = 900;
    main.min_width = 900;
    main.min_height = 600;
    main.fullscreen_keys = true;
    cfg.windows.push_back(main);

    const char* directives[] = {
        "default-src 'self' blob: data:",
        "script-src 'self' blob:",
        "worker-src 'self' blob:",
        "media-src 'self' blob: data: mediastream:",
        "img-src 'self' data: blob:",
        "style-src 'self' 'unsafe-inline'",
        nullptr, // connect-src, below
        "object-src 'none'",
        "base-uri 'self'",
        "frame-ancestors 'none'",
    };
    std::string connect = std::string("connect-src 'self' ipc: ") + k_shell_ipc_origin;
    for (std::size_t i = 0; i < std::size(directives); ++i) {
        // The separator goes before every directive but the first, so the policy has none at
        // either end.
        if (i)
            cfg.content_security_policy += "; ";
        // The null entry marks the place of connect-src, which is built at run time from the
        // shell's origin.
        cfg.content_security_policy += directives[i] ? directives[i] : connect;
    }

    shell::PermissionGrant grant;
    grant.windows = {"main", "controls"};
    grant.remote_origins = {"http://127.0.0.1:*", "http://localhost:*"};
    grant.local_origin = true;
    for (const auto& cmd : host_command_names()) {
        grant.permissions.push_back(shell::permission_name("allow", cmd));
    }
    // The shell's own operation groups that it checks: unknown command names, page events and
    // window operations.
    for (const char* p : {"core:app:default", "core:event:default", "core:window:default"}) {
        grant.permissions.emplace_back(p);
    }
    cfg.grants.push_back(grant);
    // The same list feeds the permissions above and the commands here, so a new command name
    // reaches both.
    cfg.commands = host_command_names();

    cfg.page_files = {"../index.html",
                      "../THIRD_PARTY_NOTICES.html",
                      "../docs/legal/eula.md",
                      "../scripts/assets/zelvora-logo.png",
                      "../scripts/",
                      "../scripts/render/3d/shaders/",
                      "../scripts/vendor/",
                      "../vendor/katex/",
                      "../vendor/audio/fractal_info/"};

    // The fixed texts that are parsed: a failure is a fault of the build.
    if (main.url != "about:blank")
        return fail("invalid start address: " + main.url);
    for (const auto& pattern : grant.remote_origins) {
        if (!pattern.starts_with("http://") || !pattern.ends_with(":*")) {
            return fail("invalid remote address pattern: " + pattern);
        }
    }
    // Accepts digits with exactly two dots: "1.4.2" passes, while "1.4" and "1.4.2-rc1" are
    // refused.
    int dots = 0;
    for (char c : cfg.version) {
        if (c == '.')
            ++dots;
        else if (c < '0' || c > '9')
            return fail("invalid version: " + cfg.version);
    }
    if (dots != 2)
        return fail("invalid version: " + cfg.version);
    return cfg;
}

} // namespace zelvora_lab::app
