// A library for the loader's tests: one of its functions calls a function
// that nothing defines, as an optional feature of a real library may call
// into a dependency that a request never needs.

extern "C" int tw_function_nobody_defines();

extern "C" int tw_calls_the_missing_function() {
  return tw_function_nobody_defines();
}

extern "C" int tw_answer() {
  return 42;
}
