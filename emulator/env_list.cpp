// The KYR_EMULATE list: what each entry asks for (see emulator.h).
#include <charconv>
#include <string>

#include "emulator/emulator.h"
#include "emulator/profiles.h"

namespace emu {
namespace {

// Splits a list at its commas and turns each entry into a ListEntry, without touching a bus.
// ParseList offers an entry to WheelEntry first and passes what is no wheel to CameraEntry, which
// looks up the model and hands the options one at a time to ApplyOption. That function finds them
// in the kCameraOptions table, whose functions parse and store the values. Errors travel up as
// reason texts, an empty one meaning success.
constexpr double kMaxLight = 1e6;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A whole unsigned number (decimal; with hex also 0x and hex digits).
bool ParseUnsigned(std::string_view s, bool hex, unsigned* out) {
    int base = 10;
    if (hex && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out, base);
    // The end check refuses trailing text: "5a" parses as 5 but stops before the a. from_chars
    // skips no blanks and takes no plus sign, so " 5" and "+5" fail too.
    return !s.empty() && ec == std::errc() && end == s.data() + s.size();
}

// "wheel:N" with 1 <= N <= 32. False when the entry is no wheel entry at all.
bool WheelEntry(std::string_view entry, ListEntry* out) {
    constexpr std::string_view kWheel = "wheel:";
    if (!entry.starts_with(kWheel)) {
        return false;
    }
    out->wheel = true;
    unsigned slots = 0;
    if (!ParseUnsigned(entry.substr(kWheel.size()), false, &slots) || slots < 1 || slots > 32) {
        out->reason = "a wheel has 1 to 32 slots (wheel:N)";
    } else {
        out->wheelOptions = WheelOptions{.slots = static_cast<int>(slots)};
    }
    // True even for a bad slot count, so that ParseList keeps this reason and does not try the
    // entry as a camera model.
    return true;
}

// The options of a camera entry: each applies its value to the options, or says why it cannot.
struct CameraOption {
    std::string_view name;
    std::string_view form;  // as the list of known options shows it
    bool takesValue;
    bool (*apply)(std::string_view value, CameraOptions* o);
};

constexpr CameraOption kCameraOptions[] = {
    {"usb2", "usb2", false,
     [](std::string_view, CameraOptions* o) {
         o->usb2Host = true;
         return true;
     }},
    {"fw", "fw=<0..255>", true,
     [](std::string_view value, CameraOptions* o) {
         unsigned v = 0;
         if (!ParseUnsigned(value, true, &v) || v > 0xFF) {
             return false;
         }
         o->firmwareVersion = static_cast<uint8_t>(v);
         return true;
     }},
    {"light", "light=<0..1000000>", true,
     [](std::string_view value, CameraOptions* o) {
         double v = 0;
         auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
         // The range test is negated so that NaN, which from_chars can return and which fails both
         // comparisons, is refused as well.
         if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
             !(v >= 0 && v <= kMaxLight)) {
             return false;
         }
         o->light = v;
         return true;
     }},
};

std::string KnownOptions() {
    std::string s;
    for (const CameraOption& k : kCameraOptions) {
        s += s.empty() ? "" : ", ";
        s += k.form;
    }
    return s;
}

// Applies one option; the reason when it is not understood. `given` marks the options seen.
std::string ApplyOption(std::string_view opt, CameraOptions* o, uint32_t* given) {
    const size_t eq = opt.find('=');
    const std::string_view name = opt.substr(0, eq);
    for (size_t i = 0; i < std::size(kCameraOptions); ++i) {
        const CameraOption& k = kCameraOptions[i];
        // The name must also come with or without a value as the table says, so "usb2=1" and a
        // plain "fw" end up as unknown options.
        if (name != k.name || (eq != std::string_view::npos) != k.takesValue) {
            continue;
        }
        // Bit i of the mask stands for table entry i, so the table can hold at most 32 options.
        if (*given & (1u << i)) {
            return "option \"" + std::string(name) + "\" given twice";
        }
        *given |= 1u << i;
        if (!k.apply(eq == std::string_view::npos ? "" : opt.substr(eq + 1), o)) {
            return "bad value in \"" + std::string(opt) + "\" (" + std::string(k.form) + ")";
        }
        return {};
    }
    return "unknown option \"" + std::string(opt) + "\" (known: " + KnownOptions() + ")";
}

// MODEL{:OPTION}; the reason when the entry is not understood.
std::string CameraEntry(std::string_view entry, ListEntry* out) {
    const size_t colon = entry.find(':');
    const std::string_view model = entry.substr(0, colon);
    // Product ids are refused here although Bus::PlugCamera takes them: a list names models by
    // class name only.
    if (model.starts_with("0x") || model.starts_with("0X") ||
        detail::FindProfile(model) == nullptr) {
        out->unknownModel = true;
        return "no camera model \"" + std::string(model) + "\"";
    }
    CameraOptions o;
    // Set before the options are read, so that a light option replaces it; light=0 switches the
    // light model off.
    o.light = detail::FindProfile(model)->info.defaultLight;
    uint32_t given = 0;
    std::string_view rest = colon == std::string_view::npos ? "" : entry.substr(colon + 1);
    // Runs once per colon. For "FluvVyr:usb2:light=2" the first pass applies usb2, the second
    // applies light=2 and finds no further colon. A trailing colon gives an empty option, which is
    // refused as unknown.
    for (bool more = colon != std::string_view::npos; more;) {
        const size_t next = rest.find(':');
        if (std::string why = ApplyOption(rest.substr(0, next), &o, &given); !why.empty()) {
            return why;
        }
        more = next != std::string_view::npos;
        rest = more ? rest.substr(next + 1) : "";
    }
    // Stored only when every option was understood; an entry with a reason keeps an empty model
    // and default options.
    out->model = std::string(model);
    out->cameraOptions = o;
    return {};
}

}  // namespace

std::vector<ListEntry> ParseList(std::string_view list) {
    std::vector<ListEntry> entries;
    while (!list.empty()) {
        const size_t comma = list.find(',');
        const std::string_view entry = Trim(list.substr(0, comma));
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        // Doubled or trailing commas are no error.
        if (entry.empty()) {
            continue;
        }
        ListEntry e;
        e.entry = std::string(entry);
        if (!WheelEntry(entry, &e)) {
            e.reason = CameraEntry(entry, &e);
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

}  // namespace emu
