// Build settings, replaced at build time (vite.config.ts).
declare const __KESTRO_PLATFORM_API_BASE__: string;
declare const __KESTRO_RELEASE_BASE__: string;
declare const __KESTRO_TEST_UPDATE_TIMERS__: boolean;
