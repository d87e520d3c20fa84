#include "base/throw_origin.hpp"

#include <backtrace.h>
#include <cxxabi.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <mutex>
#include <typeinfo>

namespace gw {

namespace {

using Destructor = void(_GLIBCXX_CDTOR_CALLABI*)(void*);
using CxaThrow = void (*)(void*, std::type_info*, Destructor);

constexpr std::size_t kFramesKept = 32;
// Exceptions alive at the same time whose stacks are kept; one beyond that is thrown unrecorded.
constexpr std::size_t kThrowsKept = 64;

struct ThrowStack {
    const void* object = nullptr;  // the thrown object; null while the slot is free
    Destructor destroy = nullptr;
    std::array<std::uintptr_t, kFramesKept> frames{};
    std::size_t depth = 0;
};

std::mutex stacks_mutex;
std::array<ThrowStack, kThrowsKept> live_stacks;

void ignore_error(void*, const char*, int) {}

// libbacktrace reads the line tables lazily and is safe to share between threads.
backtrace_state* debug_info() {
    static backtrace_state* const state = backtrace_create_state(nullptr, 1, ignore_error, nullptr);
    return state;
}

int keep_frame(void* data, std::uintptr_t pc) {
    auto& stack = *static_cast<ThrowStack*>(data);
    if (stack.depth == kFramesKept) return 1;
    stack.frames[stack.depth++] = pc;
    return 0;
}

// The thrown object's destructor, wrapped so that its stack is forgotten with it: a later
// exception at the same address is never taken for this one.
void forget_and_destroy(void* object) {
    Destructor destroy = nullptr;
    {
        std::lock_guard lock(stacks_mutex);
        for (auto& stack : live_stacks) {
            if (stack.object != object) continue;
            destroy = stack.destroy;
            stack = ThrowStack{};
            break;
        }
    }
    if (destroy) destroy(object);
}

// Records the stack of a throw, from the throwing function outwards; answers whether it was kept
// (and the destructor must be wrapped). Never inlined, so the frames it leaves out are its own and
// the throw entry's.
[[gnu::noinline]] bool record_throw(const void* object, Destructor destroy) {
    ThrowStack captured{.object = object, .destroy = destroy};
    if (backtrace_state* state = debug_info()) {
        backtrace_simple(state, 2, keep_frame, ignore_error, &captured);
    }
    std::lock_guard lock(stacks_mutex);
    for (auto& stack : live_stacks) {
        if (stack.object != nullptr) continue;
        stack = captured;
        return true;
    }
    return false;
}

std::optional<ThrowStack> stack_of(const void* object) {
    std::lock_guard lock(stacks_mutex);
    for (const auto& stack : live_stacks) {
        if (stack.object == object) return stack;
    }
    return std::nullopt;
}

// The address of the most derived object of the exception being handled, which is the address
// the throw handed over.
const void* handled_exception_object() {
    const std::exception_ptr current = std::current_exception();
    if (!current) return nullptr;
    try {
        std::rethrow_exception(current);
    } catch (const std::exception& e) {
        return dynamic_cast<const void*>(&e);
    } catch (...) {
        return nullptr;
    }
}

bool in_main_program(std::uintptr_t pc) {
    static const void* const program_base = [] {
        Dl_info info{};
        return dladdr(reinterpret_cast<const void*>(&in_main_program), &info) ? info.dli_fbase
                                                                              : nullptr;
    }();
    Dl_info info{};
    return program_base && dladdr(reinterpret_cast<const void*>(pc), &info) &&
           info.dli_fbase == program_base;
}

struct FrameSearch {
    std::optional<CodeLocation> found;
};

// Called for each function of one address, the innermost inlined call first. The line is 0 where
// the line table has no row for the address (the compiler leaves some moved-out throw paths
// without one); the file still tells where the throw was.
int take_own_frame(void* data, std::uintptr_t pc, const char* file, int line, const char*) {
    auto& search = *static_cast<FrameSearch*>(data);
    if (file == nullptr || !in_main_program(pc)) return 0;
    auto path = source_tree_path(file, GW_SOURCE_ROOT);
    if (!path) return 0;
    search.found = CodeLocation{std::move(*path), static_cast<unsigned>(std::max(line, 0))};
    return 1;
}

}  // namespace

std::optional<std::string> source_tree_path(std::string_view file, std::string_view source_root) {
    namespace fs = std::filesystem;
    const fs::path name = fs::path(file).lexically_normal();
    if (name.is_absolute()) {
        const fs::path relative = name.lexically_relative(fs::path(source_root));
        if (relative.empty() || *relative.begin() == "..") return std::nullopt;
        return relative.generic_string();
    }
    fs::path inside;
    bool leaving_build_folder = true;
    for (const auto& part : name) {
        leaving_build_folder = leaving_build_folder && part == "..";
        if (!leaving_build_folder) inside /= part;
    }
    if (inside.empty()) return std::nullopt;
    return inside.generic_string();
}

std::optional<CodeLocation> handled_exception_origin() {
    const void* object = handled_exception_object();
    if (!object) return std::nullopt;
    const auto stack = stack_of(object);
    backtrace_state* state = debug_info();
    if (!stack || !state) return std::nullopt;
    FrameSearch search;
    for (std::size_t i = 0; i < stack->depth && !search.found; ++i) {
        backtrace_pcinfo(state, stack->frames[i], take_own_frame, ignore_error, &search);
    }
    return search.found;
}

std::optional<CodeLocation> calling_origin(std::size_t skip) {
    backtrace_state* state = debug_info();
    if (!state) return std::nullopt;
    FrameSearch search;
    // One more for this function's own frame.
    backtrace_full(state, static_cast<int>(skip) + 1, take_own_frame, ignore_error, &search);
    return search.found;
}

}  // namespace gw

// Every throw of the program passes here on its way to the C++ run time, which keeps the stack
// of the throw for `handled_exception_origin`. The run time's own throws (std::vector::at and
// the like) come through here as well, since the program's definition takes precedence.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type, gw::Destructor destroy) {
    static const auto next_throw = reinterpret_cast<gw::CxaThrow>(dlsym(RTLD_NEXT, "__cxa_throw"));
    const bool kept = gw::record_throw(object, destroy);
    next_throw(object, type, kept ? gw::forget_and_destroy : destroy);
    __builtin_unreachable();
}
}  // namespace __cxxabiv1
