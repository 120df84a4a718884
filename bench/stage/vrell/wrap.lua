function generic_wrap(f, ...) if f then return f(...) end end
