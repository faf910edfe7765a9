# Two entry points for a fresh machine: `make demo` and `make test`.
PYTHON ?= python3
VENV := .venv
VENV_ASAN := .venv-asan
PIP_FLAGS ?= -q
CMAKE := $(CURDIR)/$(VENV)/bin/cmake
KERNEL_BUILD := build/kernels-asan

.PHONY: demo test setup test-python test-kernels test-sanitized check-kernel-headers system-deps bench clean

demo: setup
	$(VENV)/bin/python examples/demo.py

test: check-kernel-headers test-python test-kernels test-sanitized

# Python environment with the host stand-in, the plugin and the test tools.
setup: $(VENV)/.tools
	$(VENV)/bin/pip install $(PIP_FLAGS) ./host .

$(VENV)/.tools:
	$(PYTHON) -m venv $(VENV)
	$(VENV)/bin/pip install $(PIP_FLAGS) numpy pytest hypothesis cmake ninja
	touch $@

test-python: setup
	$(VENV)/bin/python -m pytest -q tests

# The kernels' GoogleTest suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-kernels: system-deps $(VENV)/.tools
	$(CMAKE) -S . -B $(KERNEL_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
		-DMELDIX_PYTHON=OFF -DMELDIX_KERNEL_TESTS=ON -DMELDIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build $(KERNEL_BUILD)
	$(VENV)/bin/ctest --test-dir $(KERNEL_BUILD) --output-on-failure

# The pytest suite again, against extension modules built with both sanitizers. The interpreter is not
# instrumented, so the ASan runtime is preloaded, with libstdc++ so that it can intercept C++ throws.
test-sanitized: $(VENV_ASAN)/.tools
	$(VENV_ASAN)/bin/pip install $(PIP_FLAGS) ./host
	$(VENV_ASAN)/bin/pip install $(PIP_FLAGS) . \
		--config-settings=cmake.define.MELDIX_SANITIZE=ON --config-settings=build-dir=build/sanitized
	LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libstdc++.so)" ASAN_OPTIONS=detect_leaks=0 \
		UBSAN_OPTIONS=print_stacktrace=1 PYTHONMALLOC=malloc \
		$(VENV_ASAN)/bin/python -m pytest -q -p no:cacheprovider tests

$(VENV_ASAN)/.tools:
	$(PYTHON) -m venv $(VENV_ASAN)
	$(VENV_ASAN)/bin/pip install $(PIP_FLAGS) numpy pytest hypothesis
	touch $@

# The kernels stay pure C++: no Python or nanobind header below src/meldix/kernels.
check-kernel-headers:
	@if grep -rnE '#\s*include\s*[<"](Python\.h|nanobind/)' src/meldix/kernels; then \
		echo "kernels must not include Python or nanobind headers"; exit 1; fi

system-deps:
	@test -f /usr/include/gtest/gtest.h || { apt-get update -qq && apt-get install -y -qq libgtest-dev; }

# Benchmarks (not tests): the plugin is reinstalled with the bench-only modules; `make setup` removes them.
# qsimcirq, bench/plugin.py's reference fuser, is installed by this target alone: nothing else needs it, and
# without it (no registry, no wheel) that row reads n/a.
bench: setup
	-$(VENV)/bin/pip install $(PIP_FLAGS) qsimcirq
	$(VENV)/bin/pip install $(PIP_FLAGS) . --config-settings=cmake.define.MELDIX_BENCH_MODULES=ON \
		--config-settings=build-dir=build/bench
	$(CMAKE) -S . -B build/kernels -G Ninja -DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
		-DMELDIX_PYTHON=OFF -DMELDIX_KERNEL_TESTS=ON
	$(CMAKE) --build build/kernels
	$(VENV)/bin/python bench/bundler_kernel.py --perf-binary build/kernels/embed_perf
	$(VENV)/bin/python bench/diagonal_kernel.py --perf-binary build/kernels/diagonal_perf
	$(VENV)/bin/python bench/merge_layer.py
	$(VENV)/bin/python bench/plugin.py

clean:
	rm -rf build $(VENV) $(VENV_ASAN)
