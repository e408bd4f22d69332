"""Compile speed and memory of the Velquin compiler, against the host's floor
and a peer, in one process. Run it with `tools/dev bench [options]`; see
bench/README.md for what it measures and the latest figures.

For every workload (each example model that compiles, and each generated
program of S statements per function and F functions) it times, in turns:
- the floor: `inspect.getsource` and `ast.parse` of every function the
  compile reaches, which any compiler that reads live functions must do;
- the typed floor: the floor and what a compiler of typed functions must also
  ask the host of each one, its annotations (`typing.get_type_hints` with
  extras) and its parameters (`inspect.signature`);
- the full compile: a new `Program` compiling the workload's functions and
  finishing the program, as a user's process does when a model loads;
then, apart: the parts of the compile (source extraction, signatures,
lowering, closing passes, the driver's own work of registration and
finishing, and the rest: what the full compile of the rounds costs beyond
the parts, which are timed back to back), the peak of host memory while
compiling, and the peer's first-call compile of the functions it accepts next
to ours of the same functions.

Times are medians over interleaved runs (floor, typed floor, compile, floor...);
the ratio to a floor is the median of the runs' ratios, so that a drift in the
machine's speed during the run cancels out.

The scale axes (`axes.py`) grow one shape of program at a time; each size is
timed in the same rounds against its floor, and each axis is reported by its
growth exponents (the slope of log time against log size) of the compile and
of the floor.
"""

import argparse
import ast
import contextlib
import gc
import importlib.util
import inspect
import math
import os
import pathlib
import platform
import signal
import statistics
import sys
import tempfile
import textwrap
import time
import tracemalloc
import types
import typing
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import axes  # noqa: E402
import programs  # noqa: E402

from tarnivex import program as driver  # noqa: E402
from tarnivex.interpreter.control_flow import ControlFlowContext, compile_statements  # noqa: E402
from tarnivex.interpreter.type_utils import copy_type_info_with_storage  # noqa: E402

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"
SIZES = [(s, f) for s in (10, 100, 1000) for f in (1, 10, 100)]

# The targets of the benchmark, as ratios: the full compile against the floor
# for generated programs and for the example models, and the aim for both.
FLOOR_TARGET = 1.8
EXAMPLE_FLOOR_TARGET = 2.2
FLOOR_AIM = 1.5
GROWTH_TARGET = 1.2
PEER_TARGET = 100.0
# Along a scale axis, the compile's growth exponent at most this far above the
# floor's, between any two sizes the axis's span apart.
AXIS_EXPONENT_TARGET = 0.25


# ---- Workloads ----------------------------------------------------------------------------------


class Workload:
    """The functions of one program to compile, and what is known of them
    once compiled."""

    def __init__(self, label, module, roots, peer_source=None, peer_roots=()):
        self.label = label
        self.module = module
        self.roots = roots
        # The text and the root names the peer compiles, when it takes any.
        self.peer_source = peer_source
        self.peer_roots = list(peer_roots)
        self.functions = []  # every function the compile reaches
        self.statements = 0
        self.error = None


def import_file(path, name):
    spec = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(spec)
    sys.modules[name] = module
    spec.loader.exec_module(module)
    return module


def defined_functions(module):
    """The module's own top-level functions, in definition order (what the
    command compiles when no function is named)."""
    return driver.defined_functions(module)


def example_workloads():
    workloads = []
    for path in sorted(EXAMPLES.glob("*.py")):
        sys.path.insert(0, str(path.parent))
        module = import_file(path, path.stem)
        workloads.append(Workload(f"example {path.stem}", module, defined_functions(module)))
    return workloads


def generated_workload(folder, statements, functions):
    name = f"generated_{statements}x{functions}"
    path = pathlib.Path(folder) / f"{name}.py"
    source = programs.program_source(statements, functions)
    path.write_text(source)
    module = import_file(path, name)
    roots = [getattr(module, programs.function_name(i)) for i in range(functions)]
    kernels = [f.__name__ for f in roots if programs.is_kernel(f.__name__)]
    return Workload(f"{statements} x {functions}", module, roots, (source, str(path)), kernels)


def statement_count(func_ast):
    """The statements of a function's body, nested ones included."""
    return sum(isinstance(node, ast.stmt) for node in ast.walk(func_ast)) - 1


def prepare(workload):
    """Compiles the workload once: it finds the functions the compile reaches
    and their statements, or the error that stops it."""
    program = driver.Program()
    try:
        program.compile(workload.roots)
        program.finish()
    except Exception as error:  # a model the compiler cannot compile yet
        workload.error = (str(error).splitlines() or [type(error).__name__])[0]
        return
    registry = program._function_registry
    seen = set()
    for name in program.compiled_functions():
        func = registry.get_function_object(name)
        if id(func) not in seen:
            seen.add(id(func))
            workload.functions.append(func)
            workload.statements += statement_count(registry.get_ast(name))


# ---- Timed work ---------------------------------------------------------------------------------


def floor(functions):
    trees = []
    for func in functions:
        source = inspect.getsource(func)
        # A method's text is indented in its class.
        trees.append(ast.parse(textwrap.dedent(source) if source[:1].isspace() else source))
    return trees


def typed_floor(functions):
    trees = floor(functions)
    for func in functions:
        typing.get_type_hints(func, include_extras=True)
        inspect.signature(func)
    return trees


def full_compile(roots):
    program = driver.Program()
    program.compile(roots)
    program.finish()
    return program


def timed(work, *args):
    """Seconds that `work` takes; what it made is freed after the clock stops,
    as a compiled program outlives its compile."""
    gc.collect()
    start = time.perf_counter_ns()
    result = work(*args)  # noqa: F841 (kept alive until the clock stops)
    elapsed = (time.perf_counter_ns() - start) / 1e9
    del result
    return elapsed


def run_rounds(workload, repeat, budget):
    """Interleaved runs of the floor, the typed floor and the full compile: at
    least three rounds, at most `repeat`, and no new round once `budget`
    seconds are spent."""
    floors, typed_floors, compiles = [], [], []
    started = time.perf_counter()
    while len(floors) < repeat and (len(floors) < 3 or time.perf_counter() - started < budget):
        floors.append(timed(floor, workload.functions))
        typed_floors.append(timed(typed_floor, workload.functions))
        compiles.append(timed(full_compile, workload.roots))
    return floors, typed_floors, compiles


class PartTimer:
    """Replaces the driver's entry points with wrappers that add up the time
    spent in each while a full compile runs. A part's time excludes the parts
    it calls: lowering a function registers its callees, which extracts
    their source and signatures."""

    ENTRY_POINTS = {
        "_extract_own_definition": "extraction",
        "_function_type_hints": "signature",
        "_extract_signature_and_parameter_names": "signature",
        "_generate_instructions": "lowering and closing",
    }

    def __init__(self):
        self.totals = dict.fromkeys(self.ENTRY_POINTS.values(), 0.0)
        self.nested = []  # for each running part, the time of the parts it called

    def wrap(self, function, part):
        def timed_call(*args, **kwargs):
            self.nested.append(0)
            start = time.perf_counter_ns()
            try:
                return function(*args, **kwargs)
            finally:
                elapsed = time.perf_counter_ns() - start
                inner = self.nested.pop()
                self.totals[part] += (elapsed - inner) / 1e9
                if self.nested:
                    self.nested[-1] += elapsed
        return timed_call

    @contextlib.contextmanager
    def installed(self):
        originals = {name: getattr(driver, name) for name in self.ENTRY_POINTS}
        for name, part in self.ENTRY_POINTS.items():
            setattr(driver, name, self.wrap(originals[name], part))
        try:
            yield
        finally:
            for name, function in originals.items():
                setattr(driver, name, function)


def lower_again(program):
    """The lowering alone (the context and the statement compilers, without
    the closing passes) of every function the program compiled, with the
    program's registries, as the compile driver sets it up. Each function is
    lowered from a tree of its own: lowering may rewrite the tree it
    compiles."""
    registry = program._function_registry
    elapsed = 0.0
    for name in program.compiled_functions():
        func_ast = driver._extract_own_definition(registry.get_function_object(name))[0]
        signature = registry.get_signature(name)
        params = registry.get_param_names(name)
        func = registry.get_function_object(name)
        start = time.perf_counter_ns()
        temp_types = {i: copy_type_info_with_storage(t, "parameter")
                      for i, t in enumerate(signature["inputs"][:len(params)])}
        ctx = ControlFlowContext(
            param_name_to_temp={p: i for i, p in enumerate(params)}, num_params=len(params),
            signature=signature, dataclass_registry=program._dataclass_registry,
            func_name=name, const_registry=program._constant_registry,
            source_lines=registry.get_source_code(name) or [], filename=registry.get_filename(name),
            func_obj=func, function_signatures=registry,
            resolve_symbol=lambda symbol, f=func: program._symbol_resolver.resolve_symbol(symbol, f),
            register_function=program._register_generated_function)
        ctx.temp_types = temp_types
        ctx.initialize_compile_info_for_parameters()
        ctx.initialize_root_scope()
        compile_statements(func_ast.body, ctx)
        elapsed += (time.perf_counter_ns() - start) / 1e9
    return elapsed


def run_parts(workload, repeat, budget):
    """Median seconds of each part of the full compile, compiles run back to
    back with the collector off (as the program driver keeps it during a
    compile); the full compile's time of the rounds less the parts' sum is
    reported as the rest."""
    runs = []
    started = time.perf_counter()
    gc.collect()
    gc.disable()
    try:
        while len(runs) < repeat and (len(runs) < 3 or time.perf_counter() - started < budget):
            timer = PartTimer()
            with timer.installed():
                start = time.perf_counter_ns()
                program = driver.Program()
                program.compile(workload.roots)
                program.finish()
                total = (time.perf_counter_ns() - start) / 1e9
            parts = dict(timer.totals)
            generate = parts.pop("lowering and closing")
            parts["lowering"] = min(lower_again(program), generate)
            parts["closing"] = generate - parts["lowering"]
            parts["driver"] = total - sum(parts.values())
            runs.append(parts)
            del program
            gc.collect()
    finally:
        gc.enable()
    return {part: statistics.median(run[part] for run in runs) for part in runs[0]}


def peak_memory(work, *args):
    """The peak of host memory allocated while `work` runs, above what was
    allocated before it."""
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        work(*args)
        return tracemalloc.get_traced_memory()[1] - before
    finally:
        tracemalloc.stop()


# ---- The peer -----------------------------------------------------------------------------------


class Peer:
    """Numba, when it can be imported: the first-call compile of the functions
    it accepts, each program from a fresh module so that nothing is cached."""

    def __init__(self):
        self.error = None
        self.version = None
        try:
            import numba
            from numba.core.errors import NumbaPendingDeprecationWarning
        except Exception as error:  # anything that stops the import stops the peer
            self.error = f"{type(error).__name__}: {error}"
            return
        self.numba = numba
        self.version = numba.__version__
        warnings.simplefilter("ignore", NumbaPendingDeprecationWarning)
        # The kernels' parameters: (xs: list[float], n: int, x: float) -> float.
        self.kernel_signature = numba.float64(
            numba.types.List(numba.float64, reflected=True), numba.int64, numba.float64)
        self.runs = 0
        # The peer's one-time start-up (its compiler's initialisation) is paid
        # here, not by the first program.
        numba.njit(lambda xs, n, x: x + n + xs[0]).compile(self.kernel_signature)

    def fresh_dispatchers(self, source, path):
        """The program's functions as new, not yet compiled dispatchers that
        call each other."""
        self.runs += 1
        name = f"peer_program_{self.runs}"
        module = types.ModuleType(name)
        module.__file__ = path
        sys.modules[name] = module
        try:
            exec(compile(source, path, "exec"), module.__dict__)
        finally:
            del sys.modules[name]
        for key, value in list(vars(module).items()):
            if inspect.isfunction(value) and value.__module__ == name:
                setattr(module, key, self.numba.njit(value))
        return module

    def compile_time(self, workload, roots):
        """Seconds to compile `roots` in a fresh module, and the first root
        the peer refused (None when it took them all)."""
        module = self.fresh_dispatchers(*workload.peer_source)
        gc.collect()
        start = time.perf_counter_ns()
        for name in roots:
            try:
                getattr(module, name).compile(self.kernel_signature)
            except Exception:  # the peer's refusal of a function, whatever its kind
                return None, name
        return (time.perf_counter_ns() - start) / 1e9, None


def run_peer(peer, workload, repeat, budget):
    """The peer's median compile time of the roots it accepts, ours of the
    same roots, and how many roots those are; None when it accepts none. A
    root it refuses is left out with every later root, since those may call
    it."""
    roots = list(workload.peer_roots)
    theirs = []
    started = time.perf_counter()
    while roots and len(theirs) < repeat and (not theirs or time.perf_counter() - started < budget):
        seconds, refused = peer.compile_time(workload, roots)
        if refused is not None:
            roots = roots[:roots.index(refused)]
            theirs.clear()
            continue
        theirs.append(seconds)
    if not roots:
        return None
    ours_roots = [getattr(workload.module, name) for name in roots]
    ours = [timed(full_compile, ours_roots) for _ in range(5)]
    return statistics.median(theirs), statistics.median(ours), len(roots)


# ---- Scale axes ---------------------------------------------------------------------------------


def axis_workload(folder, axis, size):
    name = f"axis_{axis.name.replace('-', '_')}_{size}"
    path = pathlib.Path(folder) / f"{name}.py"
    path.write_text(axis.source(size))
    module = import_file(path, name)
    return Workload(f"{axis.name} {size}", module, [module.root])


def finishes_within(roots, seconds):
    """Whether one full compile of `roots` returns within `seconds`. It runs in
    a forked child, killed at the deadline: a compile cannot be stopped in the
    process that runs it. A compile that fails counts as finished (`prepare`
    reports the error)."""
    sys.stdout.flush()
    sys.stderr.flush()
    child = os.fork()
    if child == 0:
        try:
            # The child ends itself soon after the deadline, should the
            # benchmark die before it can kill the child.
            signal.alarm(math.ceil(seconds) + 1)
            full_compile(roots)
        finally:
            os._exit(0)
    finished = False
    try:
        deadline = time.monotonic() + seconds
        while not finished and time.monotonic() < deadline:
            finished = os.waitpid(child, os.WNOHANG)[0] != 0
            if not finished:
                time.sleep(0.01)
        return finished
    finally:
        # Also when the benchmark is interrupted while it waits.
        if not finished:
            os.kill(child, signal.SIGKILL)
            os.waitpid(child, 0)


def run_axis(axis, folder, repeat, budget, cap):
    """The points of one axis in order of size, each the floor and the full
    compile of its program timed in rounds, as for the other workloads. A size
    whose compile takes more than `cap` seconds is reported as over the cap,
    and the larger sizes are not tried. Each program is dropped once
    measured, so that every size meets the same process."""
    points = []
    for size in axis.sizes:
        workload = axis_workload(folder, axis, size)
        point = {"size": size, "over cap": False}
        points.append(point)
        try:
            if not finishes_within(workload.roots, cap):
                point["over cap"] = True
                print(f"{workload.label}: compile over the cap of {cap:g} s", file=sys.stderr,
                      flush=True)
                break
            prepare(workload)
            if workload.error:
                print(f"{workload.label}: not compiled: {workload.error}", flush=True)
                break
            floors, _, compiles = run_rounds(workload, repeat, budget)
        finally:
            del sys.modules[workload.module.__name__]
        point.update(functions=len(workload.functions), statements=workload.statements,
                     floor=statistics.median(floors), compile=statistics.median(compiles),
                     ratio=statistics.median(c / f for c, f in zip(compiles, floors)))
        print(f"{workload.label}: {workload.statements} statements, compile "
              f"{milliseconds(point['compile'])} ms, {point['ratio']:.2f} x floor",
              file=sys.stderr, flush=True)
    return points


def growth_exponent(points, key):
    """The slope of log `key` (a time, or the ratio of the compile to the
    floor) against log size over the measured points."""
    if len(points) < 2:
        return None
    return statistics.linear_regression([math.log(p["size"]) for p in points],
                                        [math.log(p[key]) for p in points]).slope


def worst_span(points, span):
    """Over every two measured sizes `span` times apart, the largest excess of
    the compile's growth exponent over the floor's (the growth of their
    ratio, which a drift in the machine's speed leaves alone), with the two
    sizes; None when no two sizes are that far apart."""
    by_size = {p["size"]: p for p in points}
    excesses = []
    for low in points:
        high = by_size.get(low["size"] * span)
        if high:
            excess = math.log(high["ratio"] / low["ratio"]) / math.log(span)
            excesses.append((excess, low["size"], high["size"]))
    return max(excesses, default=None)


# ---- The report ---------------------------------------------------------------------------------


def machine_line(peer_text):
    cpu = platform.processor() or platform.machine()
    with contextlib.suppress(OSError):
        for line in pathlib.Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    memory = ""
    with contextlib.suppress(OSError, ValueError, IndexError):
        kib = int(pathlib.Path("/proc/meminfo").read_text().split()[1])
        memory = f", {kib / 2**20:.0f} GiB"
    import numpy
    return (f"{cpu}, {os.cpu_count()} logical CPUs{memory}; {platform.system()} "
            f"{platform.release()}; Python {platform.python_version()}, NumPy "
            f"{numpy.__version__}, {peer_text}")


def table(headers, rows):
    widths = [max(len(str(cell)) for cell in column) for column in zip(headers, *rows)]
    lines = [
        "| " + " | ".join(str(h).ljust(w) for h, w in zip(headers, widths)) + " |",
        "|" + "|".join("-" * (w + 2) for w in widths) + "|",
    ]
    lines += ["| " + " | ".join(str(c).rjust(w) for c, w in zip(row, widths)) + " |"
              for row in rows]
    return "\n".join(lines)


def milliseconds(seconds):
    return f"{seconds * 1e3:.2f}" if seconds < 0.1 else f"{seconds * 1e3:.0f}"


def parse_size(text):
    statements, _, functions = text.partition("x")
    return int(statements), int(functions)


def parse_axes(text):
    """The scale axes named in a comma-separated list, in the list's order."""
    by_name = {axis.name: axis for axis in axes.AXES}
    names = [name.strip() for name in text.split(",") if name.strip()]
    unknown = [name for name in names if name not in by_name]
    if unknown or not names:
        raise argparse.ArgumentTypeError(
            f"unknown axis {', '.join(unknown) or '(none named)'}; the axes are "
            f"{', '.join(by_name)}")
    return [by_name[name] for name in names]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sizes", nargs="*", type=parse_size, default=SIZES,
                        metavar="SxF", help="generated programs: statements x functions "
                        "(default: 10, 100 and 1000 by 1, 10 and 100)")
    parser.add_argument("--repeat", type=int, default=11,
                        help="most pairs of timed runs per workload (default 11)")
    parser.add_argument("--budget", type=float, default=20.0,
                        help="seconds after which a workload starts no new pair, past "
                        "three (default 20)")
    parser.add_argument("--no-examples", action="store_true", help="skip the example models")
    parser.add_argument("--no-peer", action="store_true", help="skip the peer")
    parser.add_argument("--peer-statements", type=int, default=5000,
                        help="largest program, in statements, that the peer compiles: its "
                        "time and memory grow far faster than ours (default 5000)")
    which_axes = parser.add_mutually_exclusive_group()
    which_axes.add_argument("--axes", nargs="?", const=axes.AXES, type=parse_axes,
                            metavar="AXIS,...", help="only the scale axes, all of them or "
                            f"those named: {', '.join(a.name for a in axes.AXES)}")
    which_axes.add_argument("--no-axes", action="store_true", help="skip the scale axes")
    parser.add_argument("--axis-cap", type=float, default=20.0,
                        help="seconds that one compile of a scale axis's program may take; "
                        "a size over it ends its axis (default 20)")
    args = parser.parse_args(argv)
    only_axes = args.axes is not None
    chosen_axes = [] if args.no_axes else args.axes or axes.AXES

    peer = None if args.no_peer or only_axes else Peer()
    if peer is None:
        peer_text = "peer not measured"
    elif peer.version:
        peer_text = f"numba {peer.version}"
    else:
        peer_text = f"no peer ({peer.error})"
    print(f"machine: {machine_line(peer_text)}", flush=True)
    with tempfile.TemporaryDirectory(prefix="velquin-bench-") as folder:
        # The axes come first, so that they meet the same process as when run
        # alone: after the other workloads and the peer's compiles, some of
        # their smallest programs measured several times slower.
        measured_axes = [(axis, run_axis(axis, folder, args.repeat, args.budget, args.axis_cap))
                         for axis in chosen_axes]
        workloads = [] if args.no_examples or only_axes else example_workloads()
        if not only_axes:
            workloads += [generated_workload(folder, s, f) for s, f in args.sizes]
        results = []
        for workload in workloads:
            prepare(workload)
            if workload.error:
                print(f"{workload.label}: not compiled: {workload.error}", flush=True)
                continue
            floors, typed_floors, compiles = run_rounds(workload, args.repeat, args.budget)
            result = {
                "workload": workload,
                "floor": statistics.median(floors),
                "typed floor": statistics.median(typed_floors),
                "compile": statistics.median(compiles),
                "ratio": statistics.median(c / f for c, f in zip(compiles, floors)),
                "typed ratio": statistics.median(c / f for c, f in zip(compiles, typed_floors)),
                "parts": run_parts(workload, args.repeat, args.budget / 2),
                "memory": peak_memory(full_compile, workload.roots),
                "floor memory": peak_memory(floor, workload.functions),
                "peer": None,
            }
            if (peer and peer.version and workload.peer_source
                    and workload.statements <= args.peer_statements):
                result["peer"] = run_peer(peer, workload, 3, args.budget)
            results.append(result)
            print(f"{workload.label}: {workload.statements} statements, compile "
                  f"{milliseconds(result['compile'])} ms, {result['ratio']:.2f} x floor",
                  file=sys.stderr, flush=True)
    if not only_axes:
        report(results)
    if measured_axes:
        report_axes(measured_axes, args.axis_cap)


def report(results):
    smallest = min((r for r in results if r["workload"].peer_source),
                   key=lambda r: r["workload"].statements, default=None)
    base = smallest["compile"] / smallest["workload"].statements if smallest else None
    rows = []
    for r in results:
        w = r["workload"]
        per_statement = r["compile"] / w.statements
        peer = "-"
        if r["peer"]:
            theirs, ours, count = r["peer"]
            peer = f"{theirs / ours:.0f} ({count}/{len(w.roots)})"
        rows.append([
            w.label, w.statements, milliseconds(r["floor"]), milliseconds(r["typed floor"]),
            milliseconds(r["compile"]), f"{r['ratio']:.2f}", f"{r['typed ratio']:.2f}",
            f"{per_statement * 1e6:.1f}",
            f"{per_statement / base:.2f}" if base and w.peer_source else "-", peer,
            f"{r['memory'] / w.statements:.0f}", f"{r['floor memory'] / w.statements:.0f}",
        ])
    print()
    print(table(["program (S x F)", "statements", "floor ms", "typed floor ms", "compile ms",
                 "compile / floor", "compile / typed floor", "us per statement",
                 "per statement / smallest", "peer / compile (functions)",
                 "peak B per statement", "floor peak B per statement"], rows))
    print()
    print("Parts of the full compile, as multiples of the floor (rest: the full compile "
          "less the parts, which are timed back to back):")
    part_names = list(results[0]["parts"]) if results else []
    rows = []
    for r in results:
        rest = r["compile"] - sum(r["parts"].values())
        rows.append([r["workload"].label,
                     *(f"{r['parts'][p] / r['floor']:.2f}" for p in part_names),
                     f"{rest / r['floor']:.2f}"])
    print(table(["program (S x F)", *part_names, "rest"], rows))
    print()
    for line in verdicts(results, base):
        print(line)


def verdicts(results, base):
    generated = [r for r in results if r["workload"].peer_source]
    if not generated:
        return []
    largest = max(generated, key=lambda r: r["workload"].statements)
    growth = largest["compile"] / largest["workload"].statements / base
    lines = []
    examples = [r for r in results if not r["workload"].peer_source]
    for kind, group, target in [("generated programs", generated, FLOOR_TARGET),
                                ("example models", examples, EXAMPLE_FLOOR_TARGET)]:
        if group:
            worst = max(group, key=lambda r: r["ratio"])
            lines.append(
                f"compile / floor at most {target} on the {kind}: worst {worst['ratio']:.2f} "
                f"({worst['workload'].label}) - {'met' if worst['ratio'] <= target else 'missed'}")
    worst = max(results, key=lambda r: r["ratio"])
    lines += [
        f"compile / floor, the aim of {FLOOR_AIM} everywhere: worst {worst['ratio']:.2f} "
        f"({worst['workload'].label}) - {'met' if worst['ratio'] <= FLOOR_AIM else 'not yet'}",
        f"per statement at the largest size within {GROWTH_TARGET} of the smallest: "
        f"{growth:.2f} ({largest['workload'].label}) - "
        f"{'met' if growth <= GROWTH_TARGET else 'missed'}",
    ]
    peers = [(r["peer"][0] / r["peer"][1], r) for r in results if r["peer"]]
    if peers:
        least, r = min(peers, key=lambda pair: pair[0])
        lines.append(f"peer / compile at least {PEER_TARGET:.0f}: least {least:.0f} "
                     f"({r['workload'].label}) - {'met' if least >= PEER_TARGET else 'missed'}")
    else:
        lines.append("peer / compile: not measured")
    return lines


def report_axes(measured, cap):
    """The points of the scale axes, then each axis's growth exponents and its
    verdict; `measured` holds (axis, points) pairs."""
    rows = []
    for axis, points in measured:
        for p in points:
            if "compile" in p:
                rows.append([axis.name, p["size"], p["functions"], p["statements"],
                             milliseconds(p["floor"]), milliseconds(p["compile"]),
                             f"{p['ratio']:.2f}"])
            else:
                state = f"over the cap of {cap:g} s" if p["over cap"] else "not compiled"
                rows.append([axis.name, p["size"], "-", "-", "-", state, "-"])
    print()
    print("Scale axes: programs that grow one shape at a time (bench/axes.py).")
    print(table(["axis", "size", "functions", "statements", "floor ms", "compile ms",
                 "compile / floor"], rows))
    rows = []
    met = 0
    for axis, points in measured:
        timed_points = [p for p in points if "compile" in p]
        compile_exponent = growth_exponent(timed_points, "compile")
        floor_exponent = growth_exponent(timed_points, "floor")
        difference = growth_exponent(timed_points, "ratio")
        worst = worst_span(timed_points, axis.span)
        unfinished = [p for p in points if "compile" not in p]
        if unfinished:
            p = unfinished[0]
            verdict = (f"missed: {p['size']} over the cap" if p["over cap"]
                       else f"not compiled at {p['size']}")
        elif worst is None:
            verdict = "not judged"
        else:
            verdict = "met" if worst[0] <= AXIS_EXPONENT_TARGET else "missed"
        met += verdict == "met"
        sizes = (f"{timed_points[0]['size']}-{timed_points[-1]['size']}"
                 if timed_points else "-")
        rows.append([
            axis.name, axis.unit, sizes,
            *(f"{e:.2f}" if e is not None else "-" for e in (compile_exponent, floor_exponent)),
            f"{difference:+.2f}" if difference is not None else "-",
            f"{worst[0]:+.2f} ({worst[1]}-{worst[2]})" if worst else "-", verdict])
    print()
    print("Growth exponents: the slope of log time against log size over the sizes "
          "measured; difference: that of compile / floor (the rounds' ratios); most above "
          "the floor: its largest growth between two sizes a span apart (four-fold, "
          "two-fold for layers).")
    print(table(["axis", "size counts", "sizes", "compile exponent", "floor exponent",
                 "difference", "most above the floor", "verdict"], rows))
    print()
    print(f"compile exponent at most {AXIS_EXPONENT_TARGET} above the floor's along every "
          f"axis: {met} of {len(measured)} met")


if __name__ == "__main__":
    main()
