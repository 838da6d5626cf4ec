# Sourced by run_sanitized.sh and run_tsan.sh: finds the module of a
# sanitizer build tree and the runtime libraries it links.
#
#   sanitized_module WHO BUILD_DIR RUNTIME HINT
#
# sets module_dir, module, runtime (the sanitizer's library) and stdcxx, or
# stops with a message naming WHO and HINT (how to build the tree).
sanitized_module() {
    local who=$1 build=$2 lib=$3 hint=$4
    module_dir="$build/module"
    module=$(ls "$module_dir"/wavemint.*.so 2>/dev/null | head -n 1 || true)
    [[ -n "$module" ]] || { echo "$who: no module in $module_dir ($hint)" >&2; exit 2; }
    linked() { ldd "$module" | awk -v lib="$1" 'index($1, lib) == 1 { print $3; exit }'; }
    runtime=$(linked "$lib")
    stdcxx=$(linked libstdc++.so)
    [[ -n "$runtime" && -n "$stdcxx" ]] || { echo "$who: $module is not linked against $lib" >&2; exit 2; }
}
