# The scripts' python3 (sourced through time_scale.bash, so by every script that starts one). Where
# python3 is a version manager's shim (pyenv's runs a few bash scripts to look the version up on
# every start), each start costs about a CPU-second on a loaded machine, and a script starts it
# dozens of times. The interpreter the shim chooses is asked for once, and its own directory goes
# first on PATH, for the script and what it starts. Where python3 is the interpreter itself, PATH
# stays as it is.
if [[ -z "${QUOREL_SCRIPT_PYTHON:-}" ]]; then
  QUOREL_SCRIPT_PYTHON="$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null || true)"
  export QUOREL_SCRIPT_PYTHON
  if [[ -n "$QUOREL_SCRIPT_PYTHON" && "$(command -v python3)" != "$QUOREL_SCRIPT_PYTHON" ]]; then
    PATH="$(dirname "$QUOREL_SCRIPT_PYTHON"):$PATH"
    export PATH
  fi
fi
