# Two entry points for a fresh machine: `make demo` and `make test`.
PYTHON ?= python3
VENV := .venv
VENV_ASAN := .venv-asan
PIP_FLAGS ?= -q
CMAKE := $(CURDIR)/$(VENV)/bin/cmake
KERNEL_BUILD := build/kernels-asan

# Each venv holds the plugin's build requirements (pyproject.toml's [build-system] requires, which pip checks
# against these), CMake and Ninja, and the plugin is built without pip's isolated environment: that one is a new
# folder at every run, and its changed paths would send CMake and Ninja through a full rebuild each time.
# setuptools and wheel build the host stand-in the same way.
BUILD_TOOLS := "scikit-build-core>=0.10" "nanobind==3.1.0" "numpy>=2" cmake ninja "setuptools>=61" wheel
TEST_TOOLS := pytest hypothesis
NO_ISOLATION := --no-build-isolation --check-build-dependencies

# What the host stand-in and the plugin are built from. A venv's `.installed` stamp newer than all of it spares
# their install altogether; folders are listed too, as their dates move when a file is added or removed.
INSTALL_INPUTS := CMakeLists.txt pyproject.toml \
	$(shell find src python host \( -name build -o -name '*.egg-info' -o -name __pycache__ \) -prune -o -print)

# $(call install,<venv>,<build dir>,<first build's duration>,<more pip options>): installs the host stand-in and
# the plugin in the venv, the extension modules built in a folder kept from one run to the next, so that only
# what changed is compiled again.
define install
	$(1)/bin/pip install $(PIP_FLAGS) $(NO_ISOLATION) ./host
	@if [ -f $(2)/build.ninja ]; then \
		echo "Updating the C++ extension modules in $(2) (only what changed is rebuilt)..."; else \
		echo "Building the C++ extension modules in $(2) ($(3) the first time; later runs rebuild only what changed)..."; fi
	$(1)/bin/pip install $(PIP_FLAGS) $(NO_ISOLATION) --config-settings=build-dir=$(2) $(4) .
endef

.PHONY: demo test setup test-python test-kernels test-sanitized check-kernel-headers system-deps bench clean

demo: setup
	$(VENV)/bin/python examples/demo.py

test: check-kernel-headers test-python test-kernels test-sanitized

# Python environment with the host stand-in, the plugin and the test tools.
setup: $(VENV)/.installed

$(VENV)/.installed: $(VENV)/.tools $(INSTALL_INPUTS)
	$(call install,$(VENV),build/plugin,up to 2 minutes)
	touch $@

# Rebuilt when this file changes, so that an existing venv gets tools added here.
$(VENV)/.tools: Makefile
	@echo "Setting up $(VENV) with the build and test tools..."
	$(PYTHON) -m venv $(VENV)
	$(VENV)/bin/pip install $(PIP_FLAGS) $(BUILD_TOOLS) $(TEST_TOOLS)
	touch $@

# The whole compilations run apart, under the ci hypothesis profile: every plugin configuration, more examples.
test-python: setup
	$(VENV)/bin/python -m pytest -q tests -m "not end_to_end"
	HYPOTHESIS_PROFILE=ci $(VENV)/bin/python -m pytest -q tests -m end_to_end

# The kernels' GoogleTest suite under AddressSanitizer and UndefinedBehaviorSanitizer.
test-kernels: system-deps $(VENV)/.tools
	$(CMAKE) -S . -B $(KERNEL_BUILD) -G Ninja -DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
		-DMELDIX_PYTHON=OFF -DMELDIX_KERNEL_TESTS=ON -DMELDIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build $(KERNEL_BUILD)
	$(VENV)/bin/ctest --test-dir $(KERNEL_BUILD) --output-on-failure

# The pytest suite again, against extension modules built with both sanitizers. The interpreter is not
# instrumented, so the ASan runtime is preloaded, with libstdc++ so that it can intercept C++ throws.
test-sanitized: $(VENV_ASAN)/.installed
	LD_PRELOAD="$$(gcc -print-file-name=libasan.so) $$(gcc -print-file-name=libstdc++.so)" ASAN_OPTIONS=detect_leaks=0 \
		UBSAN_OPTIONS=print_stacktrace=1 PYTHONMALLOC=malloc \
		$(VENV_ASAN)/bin/python -m pytest -q -p no:cacheprovider tests

$(VENV_ASAN)/.installed: $(VENV_ASAN)/.tools $(INSTALL_INPUTS)
	$(call install,$(VENV_ASAN),build/sanitized,up to 5 minutes,--config-settings=cmake.define.MELDIX_SANITIZE=ON)
	touch $@

$(VENV_ASAN)/.tools: Makefile
	@echo "Setting up $(VENV_ASAN) with the build and test tools..."
	$(PYTHON) -m venv $(VENV_ASAN)
	$(VENV_ASAN)/bin/pip install $(PIP_FLAGS) $(BUILD_TOOLS) $(TEST_TOOLS)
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
	rm -f $(VENV)/.installed
	$(call install,$(VENV),build/bench,up to 2 minutes,--config-settings=cmake.define.MELDIX_BENCH_MODULES=ON)
	$(CMAKE) -S . -B build/kernels -G Ninja -DCMAKE_MAKE_PROGRAM=$(CURDIR)/$(VENV)/bin/ninja \
		-DMELDIX_PYTHON=OFF -DMELDIX_KERNEL_TESTS=ON -DMELDIX_BENCH_DRIVERS=ON
	$(CMAKE) --build build/kernels
	$(VENV)/bin/python bench/bundler_kernel.py --perf-binary build/kernels/embed_perf
	$(VENV)/bin/python bench/diagonal_kernel.py --perf-binary build/kernels/diagonal_perf
	$(VENV)/bin/python bench/merge_layer.py
	$(VENV)/bin/python bench/plugin.py --passes-binary build/kernels/merge_passes_perf

clean:
	rm -rf build $(VENV) $(VENV_ASAN)
