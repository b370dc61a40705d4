// Types of build-settings.mjs for the TypeScript that imports it.
export declare const DEPLOYMENT_FILE: string;
export declare function buildConstants(env?: Record<string, string | undefined>): Record<string, string | boolean>;
export declare function buildSettings(env?: Record<string, string | undefined>): Record<string, string | boolean>;
