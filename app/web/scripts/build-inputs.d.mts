// Types of build-inputs.mjs for the TypeScript that imports it.
export declare const WEB: string;
export declare function files(dir: string, skip?: Set<string>): string[];
export declare function digest(paths: string[], extra?: string[]): string;
export declare function buildInputs(env?: Record<string, string | undefined>): string;
