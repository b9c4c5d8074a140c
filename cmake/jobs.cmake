# razeni_make_jobs(VARIABLE MAKEFLAGS): the job limit that a make's flags
# give, or "" for none. make writes -j3 (with its own " --jobserver-auth=…"
# after it) or, with other one-letter flags, kj3; by hand one writes -kj3 or
# --jobs=3 too. A -j without a number sets no limit.
function(razeni_make_jobs variable flags)
  set(jobs "")
  if(flags MATCHES "(^| )--jobs[= ]([0-9]+)")
    set(jobs ${CMAKE_MATCH_2})
  elseif(flags MATCHES "(^| )-?[a-zA-Z]*j *([0-9]+)")
    set(jobs ${CMAKE_MATCH_2})
  endif()
  set(${variable} "${jobs}" PARENT_SCOPE)
endfunction()
