// The format check's own sample: laid out against .clang-format on purpose, so the check must refuse it.
int   sample( int a,int b ){return a+b;}
